#pragma once
// Which network, through which interface: the one test that decides whether
// an address lies on a network the search reached through an interface.
#include <string_view>
#include <vector>

#include "net/interfaces.h"

namespace sitekit::net {

// True when ip (an address text without zone) lies in a network of the
// interface of ifs with via's index: inside the prefix of one of its
// addresses of ip's family, or, for a link-local IPv6 address (fe80::/10),
// when zone names that interface (its name, or its index in decimal). Never
// true for an address of any interface of ifs (the host's own), for an
// unknown interface, or for a text that is no address.
bool inInterfaceNetwork(std::string_view ip, std::string_view zone, const InterfaceRef& via,
                        const std::vector<NetInterface>& ifs);

}  // namespace sitekit::net
