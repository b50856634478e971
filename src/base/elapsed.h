#pragma once
// Elapsed time as the reports give it.
#include <chrono>
#include <cstdint>

namespace sitekit {

// Whole milliseconds since t0 on the steady clock.
inline std::int64_t millisSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
      .count();
}

}  // namespace sitekit
