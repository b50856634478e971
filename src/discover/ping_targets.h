#pragma once
// Which addresses the ping sweep pings: the host's own IPv4 address on its
// default route, the network of the interface that holds it, and every
// address of that network up to a limit.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace sitekit::discover {

// An IPv4 address in network byte order.
using IPv4 = std::array<std::uint8_t, 4>;

// A network: its address (host bits cleared) and its mask.
struct IPv4Net {
  IPv4 ip{};
  IPv4 mask{};
  // True when ip and a agree on every bit of the mask.
  bool contains(const IPv4& a) const;
};

// Addresses to ping; truncated when a limit cut the list short.
struct IPList {
  std::vector<IPv4> ips;
  bool truncated = false;
};

// Dotted decimal.
std::string ipv4Text(const IPv4& ip);

// Adds one to ip read as a big-endian number; 255.255.255.255 becomes 0.0.0.0.
void incrementIP(IPv4& ip);

// Every address of network in ascending order, the network and broadcast
// addresses included, at most maxIPs of them (0 or less: no limit).
IPList getAllIPs(const IPv4Net& network, int maxIPs);

// The network of the first interface address (in the system's order) whose
// network holds ip; nullopt when none does or the list can't be read.
std::optional<IPv4Net> getNetwork(const IPv4& ip);

// The local address the system would use towards 8.8.8.8, else towards
// 169.254.1.1 (port 53 both), learnt by connecting UDP sockets: nothing is
// sent. The error of the last try when neither has a route.
Result<IPv4> getDefaultIPV4();

// getAllIPs over the network of the default address.
Result<IPList> getAllLocalNetIPs(int maxIPs);

}  // namespace sitekit::discover
