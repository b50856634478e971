// The SADP ProbeMatch reader, as a datagram from the network reaches it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discover/sadp_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sitekit::discover::decodeSadpAnswer(
      std::string_view(reinterpret_cast<const char*>(data), size),
      "8282F1DB-2FA6-4709-B261-3C6B6A48CA17");
  return 0;
}
