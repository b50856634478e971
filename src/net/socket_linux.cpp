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

}  // namespace sitekit::net
