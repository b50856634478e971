#pragma once
// Questions to a device over HTTP, as the vendor probes ask them, and the
// name-value replies of camera CGI scripts.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/http_client.h"

namespace sitekit::discover {

// Parameter name to its values, in order; names are sent in byte order.
using QueryParams = std::map<std::string, std::vector<std::string>>;

// "http://" host "/" uri, then "?" and the form-encoded pairs when qp holds a
// value. host is an address, with a zone after "%" for a link-local IPv6 one
// (scopedIP, net/address.h); an IPv6 address goes in brackets, with its zone
// as RFC 6874 writes it ("http://[fe80::1%25eth0]/"). No port: 80 is used.
std::string queryURL(const std::string& host, const std::string& uri, const QueryParams& qp);

// GETs queryURL(host, uri, qp) within 5 s in all, answering a digest challenge
// with user and password, following up to 10 redirects; the body of a 200
// reply, else "HTTP error: <code> <registered reason phrase>" or the
// exchange's error.
Result<std::string> queryDevice(const std::string& host, const std::string& uri,
                                const QueryParams& qp, const std::string& user,
                                const std::string& password);

// A question to a device: the arguments of queryDevice, or a whole URL and
// a body to POST there.
struct Question {
  std::string host;
  std::string uri;
  QueryParams qp;
  std::string user;
  std::string password;
  // When not empty, the URL asked in place of queryURL(host, uri, qp): any
  // port, an IPv6 host in brackets with its zone as RFC 6874 writes it.
  std::string url{};
  // When set, POSTed (with its Content-Type) instead of a GET.
  std::optional<net::HttpBody> post{};
  // Answer a digest challenge with user and password, even empty ones (as
  // queryDevice does); off: a 401 is the reply.
  bool digest = true;
};

// The exchange queryDevice makes, for q: the reply whatever its status, or
// the exchange's error.
Result<net::HttpResponse> ask(const Question& q);

// What ask hands the HTTP client for q; logs the URL as queryDevice does.
struct PreparedQuery {
  std::string url;
  net::HttpOptions opt;
};
PreparedQuery prepareQuery(const Question& q);

// What queryDevice makes of the client's outcome: the body of a 200 reply,
// else "HTTP error: <code> <phrase>" or the exchange's error.
Result<std::string> replyBody(Result<net::HttpResponse> reply);

// The pairs of the lines "name = value" in text; a later name replaces an
// earlier one. Reading stops at the first line over 65,535 bytes.
std::map<std::string, std::string> parseNV(std::string_view text);

}  // namespace sitekit::discover
