#pragma once
// discover --interface: the one interface a run searches, chosen once at
// start-up before any task starts and only read afterwards.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/interfaces.h"

namespace sitekit::discover {

// Limits every later search to the interface named (empty: no limit).
void setSearchInterface(std::string name);
// The interface named by setSearchInterface; empty when there is no limit.
const std::string& searchInterface();

// The interface of ifs named name when a search can use it: up, not
// loopback, multicast, with an IPv4 address. The error says what is wrong
// with it and names the interfaces that would do.
Result<net::NetInterface> checkSearchInterface(const std::string& name,
                                               const std::vector<net::NetInterface>& ifs);

// The first IPv4 address of itf with its prefix length, if it has one.
std::optional<net::IfAddress> firstIPv4(const net::NetInterface& itf);

}  // namespace sitekit::discover
