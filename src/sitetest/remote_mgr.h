#pragma once
// The remote-manager test: the manager accepts a TCP connection on its port.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace sitekit::sitetest {

inline constexpr std::chrono::seconds remoteMgrConnectTimeout{5};

// Connects over IPv4 to remoteMgrHost:remoteMgrPort and closes at once; an
// IPv6 address fails, named in brackets.
Status testRemoteMgr(const std::string& remoteMgrHost, std::uint16_t remoteMgrPort);

}  // namespace sitekit::sitetest
