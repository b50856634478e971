#pragma once
// TCP connections with a time limit: a non-blocking connect, then poll for
// writability with the remaining time, then the socket's own error.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "net/fd.h"

namespace sitekit::net {

// A connected TCP socket to addr, or the system's error text, within timeout.
Result<Fd> connectTCP(const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout);

// As connectTCP, for an IPv4 address in dotted decimal; any other text (an
// IPv6 address included) fails without connecting.
Result<Fd> connectTCPv4(std::string_view ip, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace sitekit::net
