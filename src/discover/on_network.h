#pragma once
// Devices set to another network than the one the search reached them on.
#include <string>
#include <vector>

#include "discover/device.h"
#include "net/interfaces.h"

namespace sitekit::discover {

// Whether ip lies in a network of one of the addresses of itf.
bool inInterfaceNetwork(const std::string& ip, const net::NetInterface& itf);

// Sets onNetwork of every record: false for a primary address that is
// IPv4, not link-local and outside every network of the interfaces
// searched; true for any other.
void markOnNetwork(std::vector<Device>& ds, const std::vector<net::NetInterface>& searched);

}  // namespace sitekit::discover
