// The NTP reply reader, the verdict and the log text over arbitrary replies.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sitetest/ntp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sitekit::sitetest;
  std::span<const std::uint8_t> reply(data, size);
  // The origin timestamp of the reply stands for the request's, so the
  // checks past the origin match are reached too.
  std::uint64_t xmt = 0;
  for (std::size_t i = 24; i < 32 && i < size; ++i) xmt = (xmt << 8) | data[i];
  const NTPTime sentAt = fromNTPTime(0x8000'0000'0000'0000ULL);
  for (auto elapsed : {std::chrono::nanoseconds(1'000'000), std::chrono::nanoseconds(-1)}) {
    auto r = readNTPReply(reply, xmt, sentAt, elapsed);
    if (!r) continue;
    (void)judgeNTPResponse(*r);
    (void)ntpResponseText(*r);
  }
  return 0;
}
