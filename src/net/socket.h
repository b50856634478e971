#pragma once
// Opening sockets the same way everywhere: owned by an Fd, close-on-exec,
// failures carrying the system's own text.
#include <cstddef>
#include <string>

#include "base/result.h"
#include "net/fd.h"

namespace sitekit::net {

// The system's text for an errno value ("Operation not permitted").
std::string errnoText(int err);

// A new socket(domain, type, protocol), close-on-exec (socket_linux.cpp,
// socket_other.cpp); the error names the call and the system's text.
Result<Fd> openSocket(int domain, int type, int protocol);

// How much a discovery socket may hold unread: the answers of a large site
// to one multicast question come in one burst.
inline constexpr int discoveryReceiveBuffer = 4 << 20;

// Asks the system for a receive buffer of bytes on fd (socket_linux.cpp:
// past the system's limit too, which root may do; socket_other.cpp: up to
// it). The system may give less; nothing fails.
void widenReceiveBuffer(int fd, int bytes);

// Reads and drops every datagram queued on fd now, without waiting (a kept
// socket's backlog from before a search); returns how many, at most limit.
std::size_t discardQueued(int fd, std::size_t limit = 100000);

// Sets the length byte that BSD-derived systems (macOS) keep at the start of
// a socket address (sin_len, sin6_len). Their kernels take it from the
// address length of bind or sendmsg, but read it as written inside option
// payloads (MCAST_JOIN_GROUP's group_req), where 0 is refused. Systems
// without one (Linux) have nothing to set.
template <typename SockAddr>
void setSockaddrLength(SockAddr& sa) {
  if constexpr (requires { sa.sin_len; }) {
    sa.sin_len = static_cast<decltype(sa.sin_len)>(sizeof sa);
  } else if constexpr (requires { sa.sin6_len; }) {
    sa.sin6_len = static_cast<decltype(sa.sin6_len)>(sizeof sa);
  }
}

}  // namespace sitekit::net
