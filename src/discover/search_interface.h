#pragma once
// What a search covers: every usable interface, or the one that
// `discover --interface` names.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/interfaces.h"

namespace sitekit::discover {

struct SearchScope {
  std::string interface;  // the one interface searched; empty: every usable one
};

// The system's up, non-loopback interfaces with an address that a search
// over scope covers, in the system's order.
std::vector<net::NetInterface> searchedInterfaces(const SearchScope& scope);

// The interface of ifs named name when a search can use it: up, not
// loopback, multicast, with an IPv4 address. The error says what is wrong
// with it and names the interfaces that would do.
Result<net::NetInterface> checkSearchInterface(const std::string& name,
                                               const std::vector<net::NetInterface>& ifs);

// The networks a multicast search reached: the interfaces it went out on,
// among all of the host's (whose addresses are its own).
struct SearchedNetworks {
  std::vector<net::NetInterface> all;
  std::vector<int> searched;  // indexes of the interfaces searched
  // Whether ip (zone: a link-local IPv6 address's) lies in a network of
  // via, an interface the search went out on (net::inInterfaceNetwork).
  bool holds(std::string_view ip, std::string_view zone, const net::InterfaceRef& via) const;
};

// The system's interfaces, and those a multicast search over scope goes
// out on (usableInterfaces, udp_discoverer.h); nothing when the list can't
// be read.
SearchedNetworks searchedNetworks(const SearchScope& scope);

// The first IPv4 address of itf with its prefix length, if it has one.
std::optional<net::IfAddress> firstIPv4(const net::NetInterface& itf);

}  // namespace sitekit::discover
