#include "base/fd_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace sitekit {
namespace {

std::string socketKind(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
  sockaddr_storage ss{};
  socklen_t sslen = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sslen);
  const char* family = ss.ss_family == AF_INET    ? "inet"
                       : ss.ss_family == AF_INET6 ? "inet6"
                       : ss.ss_family == AF_UNIX  ? "unix"
                                                  : "other";
  const char* kind = type == SOCK_STREAM  ? "stream"
                     : type == SOCK_DGRAM ? "dgram"
                     : type == SOCK_RAW   ? "raw"
                                          : "other";
  return fmt::format("socket {} {}", family, kind);
}

std::string kindOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "closed";
  if (S_ISSOCK(st.st_mode)) return socketKind(fd);
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISCHR(st.st_mode)) return "char";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISDIR(st.st_mode)) return "dir";
  return "other";
}

}  // namespace

void reportOpenDescriptors() {
  // Read once, before any other task could change the environment; nothing
  // in this program sets variables.
  const char* path = std::getenv("SITEKIT_FD_REPORT");  // NOLINT(concurrency-mt-unsafe)
  if (path == nullptr || *path == '\0') return;
  std::string out;
  // /dev/fd lists this process's descriptors on Linux and macOS alike.
  if (DIR* dir = ::opendir("/dev/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): our own DIR
      char* end = nullptr;
      long fd = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0' || fd == own) continue;
      out += fmt::format("{} {}\n", fd, kindOf(static_cast<int>(fd)));
    }
    ::closedir(dir);
  }
  // A new file only: never truncate or follow a link to an existing one.
  int f = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f < 0) return;
  for (std::size_t done = 0; done < out.size();) {
    ssize_t n = ::write(f, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(f);
}

}  // namespace sitekit
