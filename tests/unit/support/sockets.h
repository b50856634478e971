#pragma once
// Sockets for test peers, made the same way on every system (SOCK_CLOEXEC,
// accept4 and MSG_NOSIGNAL are Linux's; macOS has none of them).
#include <fcntl.h>
#include <sys/socket.h>

#include "net/fd.h"
#include "net/socket.h"

namespace sitekit::testing {

// A close-on-exec socket of the platform's own form; empty when it failed.
inline net::Fd testSocket(int domain, int type) {
  auto fd = net::openSocket(domain, type, 0);
  return fd ? std::move(*fd) : net::Fd();
}

// A connection taken from listening socket fd, close-on-exec, and
// non-blocking when asked; writing to it never raises SIGPIPE (sendFlags).
inline net::Fd acceptConnection(int fd, bool nonBlocking = false) {
  net::Fd c(::accept(fd, nullptr, nullptr));
  if (!c) return c;
  ::fcntl(c.get(), F_SETFD, FD_CLOEXEC);
  if (nonBlocking) ::fcntl(c.get(), F_SETFL, ::fcntl(c.get(), F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(c.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return c;
}

// The flags for send() on such a connection.
#ifdef MSG_NOSIGNAL
inline constexpr int sendFlags = MSG_NOSIGNAL;
#else
inline constexpr int sendFlags = 0;  // SO_NOSIGPIPE, set by acceptConnection
#endif

}  // namespace sitekit::testing
