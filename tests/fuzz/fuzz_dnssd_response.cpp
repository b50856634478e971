// The DNS-SD engine's reading of an answer, debug dump included, on arbitrary
// bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/log.h"
#include "discover/dnssd_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    // Every line is still formatted (the dump too), then dropped.
    sitekit::log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  static const sitekit::discover::DnssdUDPEngine engine;
  auto rd = engine.processResponse({"192.168.1.20", ""}, std::span(data, size));
  if (rd.ok()) (void)(*rd)->describe();
  return 0;
}
