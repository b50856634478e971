#include "base/duration_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace sitekit {

std::string durationText(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  // Work on the magnitude as unsigned so that the most negative value is safe.
  std::uint64_t mag = ns < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(ns)
                             : static_cast<std::uint64_t>(ns);
  std::string out = fmt::format("{}{}", ns < 0 ? "-" : "", mag / 1'000'000'000u);
  if (std::uint64_t frac = mag % 1'000'000'000u; frac != 0) {
    std::string digits = fmt::format("{:09d}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out + "s";
}

}  // namespace sitekit
