// The kernel queue of epoll(7): the kernel keeps the watched set, and a wait
// hands back the ready descriptors alone. Level-triggered, as poll().
#if defined(__linux__)
#include <sys/epoll.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "net/event_loop.h"
#include "net/fd.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

// Ready descriptors taken per wait; any more stay ready for the next.
constexpr int kMaxReady = 256;

std::uint32_t epollEvents(unsigned events) {
  std::uint32_t e = 0;
  if ((events & kReadable) != 0) e |= EPOLLIN;
  if ((events & kWritable) != 0) e |= EPOLLOUT;
  return e;  // EPOLLERR and EPOLLHUP are always reported
}

class EpollQueue final : public KernelQueue {
 public:
  explicit EpollQueue(Fd ep) : ep_(std::move(ep)) {}

  int fd() const override { return ep_.get(); }
  bool pollable() const override { return true; }

  Status watch(int fd, unsigned events) override {
    if (fd < 0) return makeError("epoll_ctl: bad descriptor {}", fd);
    auto at = static_cast<std::size_t>(fd);
    if (at >= watched_.size()) watched_.resize(at + 1, false);
    epoll_event e{};
    e.events = epollEvents(events);
    e.data.fd = fd;
    // A number in the set is changed, another one added. The guess is
    // wrong when a watched descriptor was closed (the kernel drops it from
    // the set by itself) and its number reused: then the other operation.
    int op = watched_[at] ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(ep_.get(), op, fd, &e) != 0) {
      int other = -1;
      if (op == EPOLL_CTL_MOD && errno == ENOENT) other = EPOLL_CTL_ADD;
      if (op == EPOLL_CTL_ADD && errno == EEXIST) other = EPOLL_CTL_MOD;
      if (other < 0 || ::epoll_ctl(ep_.get(), other, fd, &e) != 0) {
        watched_[at] = false;
        return makeError("epoll_ctl {}: {}", fd, errnoText(errno));
      }
    }
    watched_[at] = true;
    return {};
  }

  void forget(int fd) override {
    if (fd < 0 || static_cast<std::size_t>(fd) >= watched_.size() || !watched_[fd]) return;
    watched_[fd] = false;
    // Fails only when fd was closed already, which took it out of the set.
    (void)::epoll_ctl(ep_.get(), EPOLL_CTL_DEL, fd, nullptr);
  }

  Status wait(std::chrono::milliseconds limit, std::vector<ReadyFd>& out) override {
    int ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), INT_MAX));
    int n = ::epoll_wait(ep_.get(), events_.data(), kMaxReady, ms);
    if (n < 0) {
      if (errno == EINTR) return {};
      return makeError("epoll_wait: {}", errnoText(errno));
    }
    for (int i = 0; i < n; ++i) {
      std::uint32_t e = events_[i].events;
      unsigned events = 0;
      if ((e & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) != 0) events |= kReadable;
      if ((e & EPOLLOUT) != 0) events |= kWritable;
      if ((e & EPOLLERR) != 0) events |= kFailed;
      out.push_back({events_[i].data.fd, events});
    }
    return {};
  }

 private:
  Fd ep_;
  std::vector<bool> watched_;  // by descriptor number: in the kernel's set
  std::array<epoll_event, kMaxReady> events_{};
};

}  // namespace

Result<std::unique_ptr<KernelQueue>> openEpollQueue() {
  Fd ep(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep) return makeError("epoll_create1: {}", errnoText(errno));
  return std::unique_ptr<KernelQueue>(std::make_unique<EpollQueue>(std::move(ep)));
}

}  // namespace sitekit::net
#endif
