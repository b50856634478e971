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

// True for a record that a camera maker's search made (SADP, Dahua's).
bool isMakerSearch(const Device& d);

// True when record a is merged before b, so that a's fields win where both
// hold one: a record that a vendor probe made, then one of the ONVIF
// identification, then one of a maker's search, then one of the default
// identification, then the better
// primary address (addressBefore), then the fields' texts. Records that tie
// are equal in every field.
bool recordBefore(const Device& a, const Device& b);

// The records of ds merged by mergeDeviceInfo, taken in recordBefore order:
// the same merged records whatever order the records came in. Then an ONVIF
// record and a maker search's record of one camera (the same serial number,
// or the same MAC where one has none) become one: the ONVIF record's fields
// win when GetDeviceInformation answered it (it has a serial number), the
// maker's otherwise. Then an ONVIF
// record without a serial number (its device service did not say it) joins
// the record with a serial number that shares one of its addresses and its
// maker (the first word of the vendor, without case; any maker when it has
// none), so that a camera that another method identified stays one row.
std::vector<Device> mergeDevices(std::vector<Device> ds);

}  // namespace sitekit::discover
