#pragma once
// The IPv4 default route: the interface it leaves by and its gateway.
// Linux reads /proc/net/route (default_route_linux.cpp), macOS the routing
// socket's dump (default_route_macos.cpp, parseRouteDumpDefault); other
// systems have no reader (default_route_other.cpp).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/arp_frame.h"

namespace sitekit::net {

struct DefaultRoute {
  std::string ifName;
  IPv4Bytes gateway{};
};

// The first default route (destination and mask 0, the gateway flag set) of
// the text of /proc/net/route: a header line, then tab-separated fields
// with addresses as 8 hexadecimal digits in the kernel's (little-endian)
// byte order. nullopt when there is none.
std::optional<DefaultRoute> parseProcRoute(std::string_view text);

// The system's default route; an error when there is none or it can't be
// read.
Result<DefaultRoute> defaultRoute();

}  // namespace sitekit::net
