#pragma once
// HTTP/1.1 GET over libcurl with one deadline for the whole exchange,
// redirects and the RFC 2617 digest exchange driven here, hop by hop. Any
// number of tasks may call httpGet at once; nothing is shared between calls.
// libcurl must have been set up (initCurl, net/curl_library.h) before.
#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.h"
#include "net/http_message.h"

namespace sitekit::net {

struct HttpGetOptions {
  // Connecting, sending, every redirect and authentication retry, the reply
  // headers and the body all end within this time of the start.
  std::chrono::milliseconds timeout{5000};
  // Answer a 401 with the Digest challenge's Authorization, once per hop.
  bool digest = false;
  std::string user;
  std::string password;
  int maxRedirects = 10;
  // A longer (decoded) body fails the exchange.
  std::size_t maxBody = std::size_t{1} << 20;
};

// Fetches url (http or https) with no headers of our own beyond Host,
// User-Agent, Accept-Encoding: gzip (the reply is decoded) and, on a digest
// retry, Authorization. The reply of the last hop is returned whatever its
// status; a failed exchange (no connection, time-out, bad URL, too many
// redirects, a challenge that can't be answered) is an error.
Result<HttpResponse> httpGet(const std::string& url, const HttpGetOptions& opt);

}  // namespace sitekit::net
