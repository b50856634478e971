#include "net/socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace sitekit::net {

std::string errnoText(int err) {
  return std::generic_category().message(err);
}

Result<Fd> openSocket(int domain, int type, int protocol) {
  Fd fd(::socket(domain, type, protocol));
  if (!fd) return makeError("socket: {}", errnoText(errno));
  if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) return makeError("fcntl: {}", errnoText(errno));
  return fd;
}

}  // namespace sitekit::net
