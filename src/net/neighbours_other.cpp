// Systems without a neighbour table reader: an empty table, so reports show
// no MAC address but for IPv6 link-local addresses formed from one. On
// macOS the table would come from sysctl {CTL_NET, PF_ROUTE, 0, 0,
// NET_RT_FLAGS, RTF_LLINFO} (the routing socket's dump, as arp -a and
// ndp -a read it).
#if !defined(__linux__)
#include "net/neighbours.h"

namespace sitekit::net {

Result<std::vector<Neighbour>> readNeighbours() { return std::vector<Neighbour>{}; }

}  // namespace sitekit::net
#endif
