#pragma once
// libcurl, opened when first used instead of at start-up. The library and
// the ~30 shared libraries it pulls in cost ~7 ms of dynamic linking at every
// start, which runs that never speak HTTP (--help, the test sequence, the
// menu, the first process of a relaunch) need not pay. curl_library.cpp
// defines each libcurl function that this program calls, forwarding to the
// opened library; calling one that is not defined there fails to link, so
// add it there.
#include "base/result.h"

namespace sitekit::net {

// Opens libcurl and runs its global set-up, once. Call it before the tasks
// that speak HTTP start: the set-up is not safe to run from several tasks.
// An error when libcurl can't be opened; HTTP exchanges then fail one by one.
Status initCurl();
// The name under which libcurl is opened ("libcurl.so.4", "libcurl.4.dylib").
const char* curlLibraryName();

}  // namespace sitekit::net
