#pragma once
// HTTP/1.1 messages read from a buffer (RFC 7230 section 3), such as the
// SSDP answers and notifications that arrive one per UDP datagram.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace sitekit::net {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// A token character of RFC 7230 (tchar).
bool isTokenChar(char c);
// s without leading and trailing blanks (space, tab).
std::string_view trimBlanks(std::string_view s);

// The value of the first field named name (compared without case), or nullopt.
std::optional<std::string> findHeader(const HeaderFields& fields, std::string_view name);

struct HttpResponse {
  std::string statusLine;  // as received, without its line end
  int status = 0;
  HeaderFields headers;    // in order, values without surrounding blanks
  std::string body;

  // The first value of the field named name (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const {
    return findHeader(headers, name);
  }
  // Status line, header fields and body as text, for debug logs.
  std::string dump() const;
};

// A status line "HTTP/x.y" SP three digits [SP reason], header fields up to
// the empty line that must close them, and the rest as body.
Result<HttpResponse> readHttpResponse(std::span<const std::uint8_t> data);

struct HttpRequest {
  std::string method;  // a token, case kept
  std::string target;  // the request target as received ("*" for SSDP)
  HeaderFields headers;
  std::string body;

  // The first value of the field named name (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

// A request line method SP target SP "HTTP/x.y", then header fields and
// body as readHttpResponse reads them.
Result<HttpRequest> readHttpRequest(std::span<const std::uint8_t> data);

}  // namespace sitekit::net
