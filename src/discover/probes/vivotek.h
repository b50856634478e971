#pragma once
// Vivotek cameras: told by their UPnP manufacturer; model and serial from the
// description, else from the camera's anonymous getparam.cgi.
#include <optional>

#include "discover/device.h"
#include "discover/identify.h"

namespace sitekit::discover {

// True for a UPnP raw device whose manufacturer contains "VIVOTEK".
bool isVivotekDevice(const RawDevice& rd);

// A "Vivotek" record: model and serial from the UPnP description; when one
// is missing, asked of the camera without credentials. A failed question
// keeps what was found. nullopt for other devices.
std::optional<Device> processVivotekDevice(const RawDevice& rd);
// The same as a step of the chain (identify.h): its question, if any, is
// left to the caller.
StepOutcome beginVivotekDevice(const RawDevice& rd);

}  // namespace sitekit::discover
