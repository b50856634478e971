// The reader of Dahua's search answers (DHIP header, JSON body), as a
// datagram from the network reaches it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "discover/dahua_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sitekit::discover::decodeDahuaAnswer(std::span<const std::uint8_t>(data, size));
  return 0;
}
