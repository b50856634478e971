// Systems without SOCK_CLOEXEC (macOS): the flag is set by fcntl right after
// the socket is made. A program started in between by another task could
// inherit it; this program starts other programs (sudo, su) only before
// its tasks do.
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/socket.h"

namespace sitekit::net {

Result<Fd> openSocket(int domain, int type, int protocol) {
  Fd fd(::socket(domain, type, protocol));
  if (!fd) return makeError("socket: {}", errnoText(errno));
  if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) return makeError("fcntl: {}", errnoText(errno));
  return fd;
}

void widenReceiveBuffer(int fd, int bytes) {
  // Refused above the system's limit (kern.ipc.maxsockbuf): then halved
  // until it is taken.
  for (int b = bytes; b >= (64 << 10); b /= 2) {
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &b, sizeof b) == 0) return;
  }
}

}  // namespace sitekit::net
