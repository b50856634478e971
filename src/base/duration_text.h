#pragma once
// Durations as log text: seconds with the fraction's trailing zeros dropped
// ("5s", "1.5s", "-0.000015258s").
#include <chrono>
#include <string>

namespace sitekit {

// d in seconds, with as many decimals as its nanoseconds need.
std::string durationText(std::chrono::nanoseconds d);

}  // namespace sitekit
