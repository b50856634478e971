#include "net/socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace sitekit::net {

std::string errnoText(int err) {
  return std::generic_category().message(err);
}

std::size_t discardQueued(int fd, std::size_t limit) {
  std::size_t n = 0;
  char byte = 0;
  while (n < limit) {
    // MSG_TRUNC: the whole datagram goes, whatever its length.
    ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nothing more queued; anything else: nothing to read
    }
    ++n;
  }
  return n;
}

}  // namespace sitekit::net
