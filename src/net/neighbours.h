#pragma once
// The host's neighbour table (ARP for IPv4, NDP for IPv6): which link-layer
// address answers for which IP address on the local links.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sitekit::net {

struct Neighbour {
  std::string ip;   // as text, no zone
  std::string mac;  // aa:bb:cc:dd:ee:ff
};

// Every entry of the table that holds a usable link-layer address (not one
// still being resolved or one that failed), IPv4 and IPv6. Linux asks the
// kernel over rtnetlink (RTM_GETNEIGH, neighbours_linux.cpp), macOS reads
// the routing socket's dump (neighbours_macos.cpp); other systems give an
// empty table (neighbours_other.cpp).
Result<std::vector<Neighbour>> readNeighbours();

// aa:bb:cc:dd:ee:ff from six bytes (or the n bytes of another link-layer
// address, colon-separated alike).
std::string macText(const unsigned char* b, std::size_t n = 6);

// The MAC address that an IPv6 link-local address was formed from by the
// modified EUI-64 rule (RFC 4291 appendix A, RFC 4862): interface
// identifier xx:xx:xx:ff:fe:xx:xx:xx with the universal/local bit flipped.
// nullopt for any other address.
std::optional<std::string> macFromLinkLocal(std::string_view ip);

}  // namespace sitekit::net
