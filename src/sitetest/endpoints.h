#pragma once
// The cloud endpoint test: every expected address accepts a TCP connection.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace sitekit::sitetest {

inline constexpr std::chrono::seconds endpointConnectTimeout{5};

// Connects over IPv4 to each address on endpointPort in order, closing each
// connection at once; the first failure ends the test and names its address.
Status testEndpoints(const std::vector<std::string>& endpointIPs, std::uint16_t endpointPort);

}  // namespace sitekit::sitetest
