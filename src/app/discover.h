#pragma once
// The discover command from start to end.
#include <string>

#include "base/result.h"
#include "report/options.h"

namespace sitekit::app {

// What the command line asks of a discover run.
struct DiscoverOptions {
  report::Options report;  // how the records are shown (the list is read by the run)
  std::string expectPath;  // --expect: the devices the site should have
  std::string interface;   // --interface: the one interface searched
};

// Relaunches with root rights, opens the methods' sockets, gives root up,
// reads the expected list, collects the site's devices, adds their MAC
// addresses when the report shows them, checks the site and writes the
// report. Values and files that are refused end it with an error before
// any traffic; else true unless the site does not match the list.
Result<bool> runDiscover(const DiscoverOptions& opts);

}  // namespace sitekit::app
