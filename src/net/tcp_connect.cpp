#include "net/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "net/address.h"

namespace sitekit::net {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, rounded up so that poll never wakes early.
int remainingMs(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

Result<Fd> connectTCP(const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  Fd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return makeError("socket: {}", std::strerror(errno));

  if (::connect(fd.get(), addr, len) < 0 && errno != EINPROGRESS) {
    // EINTR leaves the connection attempt running (POSIX), so it is finished
    // by the poll below like EINPROGRESS.
    if (errno != EINTR) return makeError("connect: {}", std::strerror(errno));
  }
  for (;;) {
    pollfd p{fd.get(), POLLOUT, 0};
    int ms = remainingMs(deadline);
    if (ms == 0) return makeError("connect: i/o timeout after {}ms", timeout.count());
    int r = ::poll(&p, 1, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return makeError("poll: {}", std::strerror(errno));
    }
    if (r == 0) continue;  // the loop head reports the time-out
    break;
  }
  int soErr = 0;
  socklen_t soLen = sizeof soErr;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &soLen) < 0) {
    return makeError("getsockopt: {}", std::strerror(errno));
  }
  if (soErr != 0) return makeError("connect: {}", std::strerror(soErr));
  return fd;
}

Result<Fd> connectTCPv4(std::string_view ip, std::uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(ip).c_str(), &sa.sin_addr) != 1) {
    return makeError("connect {}: not an IPv4 address", joinHostPort(ip, port));
  }
  auto r = connectTCP(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, timeout);
  if (!r) return makeError("{}: {}", joinHostPort(ip, port), r.error().text());
  return r;
}

}  // namespace sitekit::net
