#pragma once
// Axis cameras: told by the manufacturer "AXIS" from UPnP or DNS-SD; model
// and serial from the discovery record, else from the camera's param.cgi.
#include <optional>

#include "discover/device.h"
#include "discover/identify.h"

namespace sitekit::discover {

// True for a UPnP or DNS-SD raw device whose manufacturer is exactly "AXIS".
bool isAxisDevice(const RawDevice& rd);

// An "Axis" record: model and serial from the UPnP description or the
// DNS-SD instance name; when one is still missing, asked of the camera with
// the digest credentials of the settings. A failed question keeps what was
// found. nullopt for other devices.
std::optional<Device> processAxisDevice(const RawDevice& rd);
// The same as a step of the chain (identify.h): its question, if any, is
// left to the caller.
StepOutcome beginAxisDevice(const RawDevice& rd);

}  // namespace sitekit::discover
