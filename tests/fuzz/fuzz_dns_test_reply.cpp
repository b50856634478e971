// The DNS test's reading of a reply: decoding, the ID check and the A
// records of the answer section.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sitetest/dns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sitekit::sitetest;
  std::span<const std::uint8_t> reply(data, size);
  // The reply's own ID as the query's, so that decoding is reached.
  std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
  if (auto addrs = readAnswerAddresses(reply, id)) {
    for (const auto& ip : *addrs) (void)isValidIP(ip, {"198.51.100.10"});
  }
  return 0;
}
