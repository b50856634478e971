#pragma once
// Xovis sensors: nothing in a discovery record tells them, so every device
// that reaches this probe is asked for its information document.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "discover/device.h"
#include "discover/identify.h"

namespace sitekit::discover {

// What a Xovis sensor's "api/info" document says about it.
struct XovisInfo {
  std::string Serial;  // element "serial-number"
  std::string Model;   // element "device-type"
};

// The children "serial-number" and "device-type" of the document's root,
// whatever its name, read up to the end of the root element; an error when
// that much is no well-formed XML.
Result<XovisInfo> parseXovisInfo(std::string_view doc);

// A "Xovis" record when the device answers "api/info" with a document that
// names both model and serial; nullopt otherwise.
std::optional<Device> processXovisDevice(const RawDevice& rd);
// The same as a step of the chain (identify.h): its question, if any, is
// left to the caller.
StepOutcome beginXovisDevice(const RawDevice& rd);

}  // namespace sitekit::discover
