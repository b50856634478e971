// Linux: the socket is close-on-exec from its creation (SOCK_CLOEXEC).
#include <sys/socket.h>

#include <cerrno>

#include "net/socket.h"

namespace sitekit::net {

Result<Fd> openSocket(int domain, int type, int protocol) {
  Fd fd(::socket(domain, type | SOCK_CLOEXEC, protocol));
  if (!fd) return makeError("socket: {}", errnoText(errno));
  return fd;
}

void widenReceiveBuffer(int fd, int bytes) {
  // SO_RCVBUFFORCE passes net.core.rmem_max (CAP_NET_ADMIN: the sockets are
  // opened while root); without the right, SO_RCVBUF up to that limit.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
}

}  // namespace sitekit::net
