#pragma once
// Merging the records of one run: records that share an identity (serial
// number, else address) become one.
#include <map>
#include <string>
#include <vector>

#include "discover/device.h"

namespace sitekit::discover {

// Adds d to mdMap under d.getID(), merging into a record already there.
void mergeDeviceInfo(Device d, std::map<std::string, Device>& mdMap);

// Moves the records whose primary address is routable (neither empty nor
// link-local) before the others; each group keeps its order.
void routableFirst(std::vector<Device>& ds);

// The records of ds merged by mergeDeviceInfo, taken in routableFirst order,
// so that a merged record's primary address is routable where one of its
// records had such an address.
std::vector<Device> mergeDevices(std::vector<Device> ds);

}  // namespace sitekit::discover
