// The expected list of discover --expect: a CSV list or a JSON report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "report/expected.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = sitekit::report::parseExpected(
      std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.csv");
  if (!list) {
    // The error names the file and never carries a raw control character.
    const std::string& e = list.error().text();
    if (e.rfind("fuzz.csv", 0) != 0) std::abort();
    for (char c : e) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    }
    return 0;
  }
  for (const auto& d : list->devices) {
    if (d.vendor.empty()) std::abort();
  }
  return 0;
}
