// The WS-Discovery ProbeMatches reader and the XAddr choice behind it, as a
// datagram from the network reaches them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discover/onvif_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = sitekit::discover::decodeProbeMatches(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (m) (void)sitekit::discover::chooseService(m->xaddrs, "10.0.0.5", "", {{"10.0.0.1", 8}});
  return 0;
}
