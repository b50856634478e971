#include "net/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <string>

#include "net/address.h"
#include "net/deadline.h"
#include "net/socket.h"

namespace sitekit::net {

Result<Fd> connectTCP(const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout) {
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  auto sock = openSocket(addr->sa_family, SOCK_STREAM, 0);
  SITEKIT_TRY(sock);
  Fd fd = std::move(*sock);
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl | O_NONBLOCK) < 0) {
    return makeError("fcntl: {}", errnoText(errno));
  }

  if (::connect(fd.get(), addr, len) < 0 && errno != EINPROGRESS) {
    // EINTR leaves the connection attempt running (POSIX), so it is finished
    // by the poll below like EINPROGRESS.
    if (errno != EINTR) return makeError("connect: {}", errnoText(errno));
  }
  auto ready = waitUntil(fd.get(), POLLOUT, deadline);
  SITEKIT_TRY(ready);
  if (!*ready) return makeError("connect: i/o timeout after {}ms", timeout.count());
  int soErr = 0;
  socklen_t soLen = sizeof soErr;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &soLen) < 0) {
    return makeError("getsockopt: {}", errnoText(errno));
  }
  if (soErr != 0) return makeError("connect: {}", errnoText(soErr));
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
