#pragma once
// Devices set to another network than the ones the search reached.
#include <vector>

#include "discover/device.h"
#include "net/interfaces.h"

namespace sitekit::discover {

// Sets onNetwork of every record: false for a primary address that is
// IPv4, not link-local and outside every network of the interfaces
// searched (net::inInterfaceNetwork); true for any other.
void markOnNetwork(std::vector<Device>& ds, const std::vector<net::NetInterface>& searched);

}  // namespace sitekit::discover
