// macOS and the other BSD-derived systems: one AF_LINK entry per interface
// holds a sockaddr_dl with the link-layer address, read from its bytes by
// the routing socket's reader; a link-local IPv6 address may carry the
// kernel's embedded interface index.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "net/address.h"
#include "net/interfaces.h"
#include "net/neighbours_route_dump.h"

namespace sitekit::net {

#ifdef AF_LINK
static_assert(AF_LINK == rtdump::kFamilyLink);
#endif

std::string hardwareAddress(const sockaddr* sa) {
  // A BSD socket address begins with its length byte and its family byte.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(sa);
  if (bytes[1] != rtdump::kFamilyLink) return {};
  return linkAddressText({bytes, bytes[0]});
}

std::string interfaceIP(const sockaddr* sa) {
  if (sa->sa_family != AF_INET6) return ipText(sa);
  sockaddr_in6 in6{};
  std::memcpy(&in6, sa, sizeof in6);
  clearEmbeddedScope(in6.sin6_addr.s6_addr);
  return ipText(reinterpret_cast<const sockaddr*>(&in6));
}

}  // namespace sitekit::net
