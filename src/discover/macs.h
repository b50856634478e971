#pragma once
// Link-layer addresses for the records of a run, and their makers.
#include <vector>

#include "discover/device.h"

namespace sitekit::discover {

// Fills mac and macVendor of every record that the host's neighbour table
// (or the address itself) tells about.
void addMacs(std::vector<Device>& ds);

}  // namespace sitekit::discover
