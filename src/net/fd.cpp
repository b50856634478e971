#include "net/fd.h"

#include <unistd.h>

namespace sitekit::net {

void Fd::reset(int fd) {
  // close() is not retried on EINTR: on Linux the descriptor is gone anyway,
  // and a retry could close a number another thread has just been given.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace sitekit::net
