// Name-value lines of camera CGI replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discover/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto nv = sitekit::discover::parseNV(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& [name, value] : nv) {
    // A name is a run of non-blanks; a value is never empty.
    if (name.empty() || value.empty() ||
        name.find_first_of(" \t\n\f\r") != std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
