#pragma once
// What a search covers: every usable interface, or the one that
// `discover --interface` names.
#include <optional>
#include <string>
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

// The first IPv4 address of itf with its prefix length, if it has one.
std::optional<net::IfAddress> firstIPv4(const net::NetInterface& itf);

}  // namespace sitekit::discover
