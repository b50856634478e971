// The readers of an ONVIF device service's replies: GetDeviceInformation,
// GetSystemDateAndTime and the NotAuthorized fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discover/probes/onvif_soap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sitekit::discover;
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto info = readDeviceInformation(doc);
  if (info) {
    // Each field is cut at the limit, and comes from the document.
    for (const auto* f : {&info->manufacturer, &info->model, &info->firmware, &info->serial,
                          &info->hardwareId}) {
      if (f->size() > kOnvifFieldLimit || f->size() > size) std::abort();
    }
  }
  (void)readSystemDateAndTime(doc);
  (void)isNotAuthorizedFault(doc);
  return 0;
}
