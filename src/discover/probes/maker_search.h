#pragma once
// Cameras that answered a maker's own search (SADP, Dahua's): the record is
// what the answer said, and the device is asked nothing.
#include "discover/device.h"
#include "discover/identify.h"

namespace sitekit::discover {

// The record of a camera that SADP found, at the address it answered from;
// nothing for other devices.
StepOutcome beginSadpDevice(const RawDevice& rd);
// The same for a device that Dahua's search found.
StepOutcome beginDahuaDevice(const RawDevice& rd);

}  // namespace sitekit::discover
