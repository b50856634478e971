#pragma once
// Merging the records of one run: records that share an identity (vendor
// and serial number, else address) become one.
#include <map>
#include <string>
#include <vector>

#include "discover/device.h"

namespace sitekit::discover {

// Adds d to mdMap under d.getID(), merging into a record already there.
void mergeDeviceInfo(Device d, std::map<std::string, Device>& mdMap);

// True when record a is merged before b, so that a's fields win where both
// hold one: a record that a vendor probe made before one of the default
// identification, then the better primary address (addressBefore), then the
// fields' texts. Records that tie are equal in every field.
bool recordBefore(const Device& a, const Device& b);

// The records of ds merged by mergeDeviceInfo, taken in recordBefore order:
// the same merged records whatever order the records came in.
std::vector<Device> mergeDevices(std::vector<Device> ds);

}  // namespace sitekit::discover
