#pragma once
// The host of an http URL, when it names an address: what a gate reads
// before a question goes to a host that an answer names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sitekit::net {

struct HttpAddressUrl {
  std::string host;  // canonical address text, no zone
  std::uint16_t port = 80;
  std::string path;  // "/" when the URL has none
};

// "http://" (any case) host [":" port] path, host an IPv4 address or an
// IPv6 address in brackets (any zone in it dropped); nothing for any other
// URL: another scheme, a host name, user info, a bad port, or a path with
// a blank, control or non-ASCII byte.
std::optional<HttpAddressUrl> parseHttpAddressUrl(std::string_view url);

}  // namespace sitekit::net
