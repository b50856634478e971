// Linux: the list holds one AF_PACKET entry per interface with its
// link-layer address; addresses are as the kernel holds them.
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>

#include "net/address.h"
#include "net/interfaces.h"
#include "net/neighbours.h"

namespace sitekit::net {

std::string hardwareAddress(const sockaddr* sa) {
  if (sa->sa_family != AF_PACKET) return {};
  const auto* ll = reinterpret_cast<const sockaddr_ll*>(sa);
  return macText(ll->sll_addr, std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr));
}

std::string interfaceIP(const sockaddr* sa) {
  return ipText(sa);
}

}  // namespace sitekit::net
