// The DNS-SD engine's reading of an answer, debug dump included, on arbitrary
// bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "discover/dnssd_engine.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sitekit::fuzz::quietLog();
  static const sitekit::discover::DnssdUDPEngine engine;
  auto rd = engine.processResponse({"192.168.1.20", ""}, std::span(data, size));
  if (rd.ok()) (void)(*rd)->describe();
  return 0;
}
