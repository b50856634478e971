// The WS-Discovery ProbeMatches reader and the XAddr choice behind it, as a
// datagram from the network reaches them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discover/onvif_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = sitekit::discover::decodeProbeMatches(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (m) {
    sitekit::discover::SearchedNetworks nets;
    nets.all = {{2, "eth0", "", true, false, true, true, true, {{"10.0.0.1", 8}, {"fe80::1", 64}}}};
    nets.searched = {2};
    (void)sitekit::discover::chooseService(m->xaddrs, {"10.0.0.5", "", {2, "eth0"}}, nets);
  }
  return 0;
}
