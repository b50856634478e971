// The strict XML decoder as the UPnP description reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discover/upnp_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sitekit::discover::decodeUpnpDescription(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
