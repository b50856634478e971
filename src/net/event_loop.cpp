#include "net/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "net/socket.h"

namespace sitekit::net {
namespace {

// A kernel queue with the descriptors watched since the wait before in front
// of it. Adding a descriptor to the kernel's set and taking it out again
// cost a call each, more than the work of a connection that is refused or
// answered at once. So a new descriptor spends its first wait in poll(),
// beside the queue's own descriptor, and moves to the queue when a wait
// finds it not ready: one that comes and goes within a round never reaches
// the queue, and one that waits costs nothing in later rounds. (Where the
// queue's descriptor cannot wait in poll(), new descriptors enter the queue
// at once.)
class QueueLoop final : public EventLoop {
 public:
  explicit QueueLoop(std::unique_ptr<KernelQueue> q) : q_(std::move(q)) {}

  Status watch(int fd, unsigned events) override {
    if (fd < 0) return makeError("watch: bad descriptor {}", fd);
    int& at = place(fd);
    if (at == kQueued || !q_->pollable()) {
      SITEKIT_TRY(q_->watch(fd, events));
      at = kQueued;
      return {};
    }
    if (at == kNone) {
      at = static_cast<int>(fresh_.size());
      fresh_.push_back({fd, pollEvents(events), 0});
    } else {
      fresh_[static_cast<std::size_t>(at)].events = pollEvents(events);
    }
    return {};
  }

  void forget(int fd) override {
    if (fd < 0 || static_cast<std::size_t>(fd) >= places_.size()) return;
    int at = places_[fd];
    if (at == kQueued) q_->forget(fd);
    if (at >= 0) dropFresh(static_cast<std::size_t>(at));
    places_[fd] = kNone;
  }

  Result<std::span<const ReadyFd>> wait(std::chrono::milliseconds limit) override {
    ready_.clear();
    if (fresh_.empty()) {
      SITEKIT_TRY(q_->wait(limit, ready_));
      looked_ += ready_.size();
      return std::span<const ReadyFd>(ready_);
    }
    fresh_.push_back({q_->fd(), POLLIN, 0});
    int ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), INT_MAX));
    int n = ::poll(fresh_.data(), fresh_.size(), ms);
    pollfd queue = fresh_.back();
    fresh_.pop_back();
    if (n < 0) {
      if (errno == EINTR) return std::span<const ReadyFd>{};
      return makeError("poll: {}", errnoText(errno));
    }
    looked_ += fresh_.size() + 1;
    // From the end, so that the last entry, which takes the place of one
    // that goes, has been seen already.
    for (std::size_t i = fresh_.size(); i-- > 0;) {
      const pollfd p = fresh_[i];
      if ((p.revents & POLLNVAL) != 0) {
        // Closed without forget: nothing left to watch.
        places_[p.fd] = kNone;
        dropFresh(i);
      } else if (p.revents != 0) {
        ready_.push_back({p.fd, readyEvents(p.revents)});
      } else if (q_->watch(p.fd, watchedOf(p.events)).ok()) {
        places_[p.fd] = kQueued;
        dropFresh(i);
      }
    }
    if ((queue.revents & POLLIN) != 0) {
      std::size_t before = ready_.size();
      SITEKIT_TRY(q_->wait(std::chrono::milliseconds(0), ready_));
      looked_ += ready_.size() - before;
    }
    return std::span<const ReadyFd>(ready_);
  }

 private:
  static constexpr int kNone = -1;
  static constexpr int kQueued = -2;

  static unsigned watchedOf(short pollEvents) {
    return ((pollEvents & POLLIN) != 0 ? kReadable : 0U) |
           ((pollEvents & POLLOUT) != 0 ? kWritable : 0U);
  }

  int& place(int fd) {
    auto at = static_cast<std::size_t>(fd);
    if (at >= places_.size()) places_.resize(at + 1, kNone);
    return places_[at];
  }

  // The last fresh entry takes the place of entry i.
  void dropFresh(std::size_t i) {
    if (i + 1 != fresh_.size()) {
      fresh_[i] = fresh_.back();
      places_[fresh_[i].fd] = static_cast<int>(i);
    }
    fresh_.pop_back();
  }

  std::unique_ptr<KernelQueue> q_;
  std::vector<pollfd> fresh_;  // watched since the wait before, not in the queue
  std::vector<int> places_;    // by descriptor: kNone, kQueued or its index in fresh_
  std::vector<ReadyFd> ready_;
};

}  // namespace

std::vector<EventLoop::Form> EventLoop::forms() {
#if defined(__linux__)
  return {Form::epoll, Form::poll};
#elif defined(SITEKIT_HAVE_KQUEUE)
  return {Form::kqueue, Form::poll};
#else
  return {Form::poll};
#endif
}

const char* EventLoop::name(Form f) {
  switch (f) {
    case Form::poll:
      return "poll";
    case Form::epoll:
      return "epoll";
    case Form::kqueue:
      return "kqueue";
  }
  return "?";
}

Result<std::unique_ptr<EventLoop>> EventLoop::open(Form f) {
  Result<std::unique_ptr<KernelQueue>> q = makeError("no {} on this system", name(f));
  switch (f) {
    case Form::poll:
      return openPollLoop();
#if defined(__linux__)
    case Form::epoll:
      q = openEpollQueue();
      break;
#endif
#if defined(SITEKIT_HAVE_KQUEUE)
    case Form::kqueue:
      q = openKqueueQueue();
      break;
#endif
    default:
      break;
  }
  if (!q) return q.error();
  return std::unique_ptr<EventLoop>(std::make_unique<QueueLoop>(std::move(*q)));
}

}  // namespace sitekit::net
