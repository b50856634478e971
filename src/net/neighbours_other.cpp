// Systems with no neighbour table reader: an empty table, so reports show no
// MAC address but for IPv6 link-local addresses formed from one.
#include "net/neighbours.h"

namespace sitekit::net {

Result<std::vector<Neighbour>> readNeighbours() { return std::vector<Neighbour>{}; }

}  // namespace sitekit::net
