#include "net/deadline.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/socket.h"

namespace sitekit::net {

Result<bool> waitUntil(int fd, short events, Deadline deadline) {
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Deadline::duration::zero()) return false;
    // Rounded up, so that poll never returns before the deadline.
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return makeError("poll: {}", errnoText(errno));
  }
}

Result<std::optional<std::size_t>> recvUntil(int fd, std::span<std::uint8_t> buf, Deadline deadline,
                                             sockaddr_storage* from) {
  for (;;) {
    auto ready = waitUntil(fd, POLLIN, deadline);
    SITEKIT_TRY(ready);
    if (!*ready) return std::optional<std::size_t>();
    socklen_t fromLen = sizeof(sockaddr_storage);
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(from), from != nullptr ? &fromLen : nullptr);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return makeError("read: {}", errnoText(errno));
    }
  }
}

}  // namespace sitekit::net
