#include "discover/on_network.h"

#include <algorithm>

#include "net/address.h"

namespace sitekit::discover {

bool inInterfaceNetwork(const std::string& ip, const net::NetInterface& itf) {
  auto x = net::parseIP16(ip);
  if (!x) return false;
  bool v4 = net::isIPv4(ip);
  return std::any_of(itf.addresses.begin(), itf.addresses.end(), [&](const net::IfAddress& a) {
    auto n = net::parseIP16(a.ip);
    if (!n || net::isIPv4(a.ip) != v4) return false;
    int bits = std::clamp(a.prefixLen, 0, v4 ? 32 : 128) + (v4 ? 96 : 0);
    for (int b = 0; b < bits; ++b) {
      auto mask = static_cast<std::uint8_t>(0x80U >> (b % 8));
      if (((*x)[static_cast<std::size_t>(b / 8)] & mask) !=
          ((*n)[static_cast<std::size_t>(b / 8)] & mask)) {
        return false;
      }
    }
    return true;
  });
}

void markOnNetwork(std::vector<Device>& ds, const std::vector<net::NetInterface>& searched) {
  for (Device& d : ds) {
    bool foreign = net::isIPv4(d.ip) && !net::isLinkLocalUnicast(d.ip) &&
                   std::none_of(searched.begin(), searched.end(), [&](const net::NetInterface& i) {
                     return inInterfaceNetwork(d.ip, i);
                   });
    d.onNetwork = !foreign;
  }
}

}  // namespace sitekit::discover
