#include "net/on_network.h"

#include <algorithm>
#include <string>

#include "net/address.h"

namespace sitekit::net {
namespace {

// Whether x lies in the network of a (both as 16 bytes, IPv4 mapped).
bool inPrefix(const IP16& x, const IP16& net, int prefixLen, bool v4) {
  int bits = std::clamp(prefixLen, 0, v4 ? 32 : 128) + (v4 ? 96 : 0);
  for (int b = 0; b < bits; ++b) {
    auto mask = static_cast<std::uint8_t>(0x80U >> (b % 8));
    if ((x[b / 8] & mask) != (net[b / 8] & mask)) return false;
  }
  return true;
}

bool isLinkLocalV6(const IP16& a) { return a[0] == 0xfe && (a[1] & 0xc0) == 0x80; }

}  // namespace

bool inInterfaceNetwork(std::string_view ip, std::string_view zone, const InterfaceRef& via,
                        const std::vector<NetInterface>& ifs) {
  auto x = parseIP16(ip);
  if (!x || via.index <= 0) return false;
  const bool v4 = isIPv4(ip);
  for (const auto& itf : ifs) {
    for (const auto& a : itf.addresses) {
      if (parseIP16(a.ip) == x) return false;  // the host's own address
    }
  }
  auto itf = std::find_if(ifs.begin(), ifs.end(),
                          [&](const NetInterface& i) { return i.index == via.index; });
  if (itf == ifs.end()) return false;
  if (!v4 && isLinkLocalV6(*x)) {
    // RFC 4007 §6: a link-local address means something only with its zone.
    return !zone.empty() && (zone == itf->name || zone == std::to_string(itf->index));
  }
  return std::any_of(itf->addresses.begin(), itf->addresses.end(), [&](const IfAddress& a) {
    auto n = parseIP16(a.ip);
    return n && isIPv4(a.ip) == v4 && inPrefix(*x, *n, a.prefixLen, v4);
  });
}

}  // namespace sitekit::net
