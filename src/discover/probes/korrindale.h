#pragma once
// The maker's own sensors, told by the manufacturer their UPnP description
// or DNS-SD service type gives; they are never asked anything.
#include <optional>

#include "discover/device.h"
#include "discover/identify.h"

namespace sitekit::discover {

// True for a UPnP or DNS-SD raw device whose manufacturer is exactly
// "Korrindale".
bool isKDDevice(const RawDevice& rd);

// A "Korrindale" record with model and serial from the UPnP description or
// the DNS-SD text entries "model" and "serial"; nullopt for other devices.
std::optional<Device> processKDDevice(const RawDevice& rd);
// The same as a step of the chain (identify.h): its question, if any, is
// left to the caller.
StepOutcome beginKDDevice(const RawDevice& rd);

}  // namespace sitekit::discover
