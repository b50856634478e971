// The kernel queue of kqueue(2) (macOS, FreeBSD): the kernel keeps a filter
// per descriptor and direction (EVFILT_READ, EVFILT_WRITE), and a wait hands
// back the filters that fired. Filters without EV_CLEAR are level-triggered,
// as poll(): one fires at every wait while its condition holds.
#include "net/event_loop.h"

#if defined(SITEKIT_HAVE_KQUEUE)
#include <sys/event.h>
#include <sys/time.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <unordered_map>

#include "net/fd.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

// Filters taken per wait; any more stay ready for the next.
constexpr int kMaxReady = 256;

struct Direction {
  unsigned bit;
  short filter;
};
constexpr std::array<Direction, 2> kDirections{
    {{kReadable, EVFILT_READ}, {kWritable, EVFILT_WRITE}}};
using Changes = std::array<struct kevent, kDirections.size()>;

// One change to the filter of fd (the fields that EV_SET sets, by name).
struct kevent change(int fd, short filter, int flags) {
  struct kevent k {};
  k.ident = static_cast<std::uintptr_t>(fd);
  k.filter = filter;
  k.flags = static_cast<decltype(k.flags)>(flags);
  return k;
}

class KqueueQueue final : public KernelQueue {
 public:
  explicit KqueueQueue(Fd kq) : kq_(std::move(kq)) {}

  int fd() const override { return kq_.get(); }
  // macOS builds poll() on kqueues of its own, so polling this descriptor
  // would nest one kqueue in another, which has not been tried: new
  // descriptors enter this queue at once.
  bool pollable() const override { return false; }

  Status watch(int fd, unsigned events) override {
    unsigned before = watchedOf(fd);
    Changes changes{};
    int n = 0;
    // EV_ADD on a filter that is there already changes nothing, and
    // re-adds one that went with a closed descriptor whose number came
    // back: a wanted filter is always added. EV_RECEIPT reports each
    // change's outcome in place of pending events.
    for (const Direction& d : kDirections) {
      if ((events & d.bit) != 0) {
        changes[n++] = change(fd, d.filter, EV_ADD | EV_RECEIPT);
      } else if ((before & d.bit) != 0) {
        changes[n++] = change(fd, d.filter, EV_DELETE | EV_RECEIPT);
      }
    }
    if (n == 0) return {};
    SITEKIT_TRY(apply(changes, n));
    watched_[fd] = events;
    return {};
  }

  void forget(int fd) override {
    unsigned before = watchedOf(fd);
    watched_.erase(fd);
    Changes changes{};
    int n = 0;
    for (const Direction& d : kDirections) {
      if ((before & d.bit) != 0) changes[n++] = change(fd, d.filter, EV_DELETE | EV_RECEIPT);
    }
    // Fails only when fd was closed already, which took its filters away.
    if (n > 0) (void)apply(changes, n);
  }

  Status wait(std::chrono::milliseconds limit, std::vector<ReadyFd>& out) override {
    auto ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 0);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    int n = ::kevent(kq_.get(), nullptr, 0, events_.data(), kMaxReady, &ts);
    if (n < 0) {
      if (errno == EINTR) return {};
      return makeError("kevent: {}", errnoText(errno));
    }
    std::size_t first = out.size();
    for (int i = 0; i < n; ++i) {
      const struct kevent& k = events_[i];
      unsigned events = 0;
      if (k.filter == EVFILT_READ) events |= kReadable;  // EV_EOF: the peer hung up
      if (k.filter == EVFILT_WRITE) events |= kWritable;
      // At EV_EOF a socket's fflags hold its pending error, if any.
      if ((k.flags & EV_ERROR) != 0 || ((k.flags & EV_EOF) != 0 && k.fflags != 0)) {
        events |= kFailed;
      }
      out.push_back({static_cast<int>(k.ident), events});
    }
    // A descriptor ready both ways fired two filters: one entry for it.
    auto added = out.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(added, out.end(), [](const ReadyFd& a, const ReadyFd& b) { return a.fd < b.fd; });
    std::size_t kept = first;
    for (std::size_t i = first; i < out.size(); ++i) {
      if (kept > first && out[kept - 1].fd == out[i].fd) {
        out[kept - 1].events |= out[i].events;
      } else {
        out[kept++] = out[i];
      }
    }
    out.resize(kept);
    return {};
  }

 private:
  unsigned watchedOf(int fd) const {
    auto it = watched_.find(fd);
    return it == watched_.end() ? 0 : it->second;
  }

  // Applies the first n changes (one per filter); with EV_RECEIPT each
  // comes back with EV_ERROR set and data 0 or the errno of its failure.
  // Deleting a filter that is gone (ENOENT: its descriptor was closed) is no
  // failure.
  Status apply(const Changes& changes, int n) {
    Changes results{};
    int got = ::kevent(kq_.get(), changes.data(), n, results.data(), n, nullptr);
    if (got < 0) return makeError("kevent: {}", errnoText(errno));
    for (int i = 0; i < got; ++i) {
      const struct kevent& r = results[i];
      if ((r.flags & EV_ERROR) == 0 || r.data == 0) continue;
      auto err = static_cast<int>(r.data);
      bool deleting =
          std::any_of(changes.begin(), changes.begin() + n, [&](const struct kevent& c) {
            return c.filter == r.filter && (c.flags & EV_DELETE) != 0;
          });
      if (err == ENOENT && deleting) continue;
      return makeError("kevent {}: {}", static_cast<int>(r.ident), errnoText(err));
    }
    return {};
  }

  Fd kq_;
  std::unordered_map<int, unsigned> watched_;  // the filters added, as kReadable | kWritable
  std::array<struct kevent, kMaxReady> events_{};
};

}  // namespace

Result<std::unique_ptr<KernelQueue>> openKqueueQueue() {
  Fd kq(::kqueue());
  if (!kq) return makeError("kqueue: {}", errnoText(errno));
  return std::unique_ptr<KernelQueue>(std::make_unique<KqueueQueue>(std::move(kq)));
}

}  // namespace sitekit::net
#endif
