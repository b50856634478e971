// The event loop over poll(): every system has it, and every wait hands the
// kernel the whole set. The set is kept as the pollfd array itself, so that
// a wait copies nothing; a descriptor's place in it is found by number.
#include <poll.h>

#include <cerrno>
#include <unordered_map>

#include "net/event_loop.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

class PollLoop final : public EventLoop {
 public:
  Status watch(int fd, unsigned events) override {
    short want = pollEvents(events);
    auto [it, added] = index_.try_emplace(fd, fds_.size());
    if (added) {
      fds_.push_back({fd, want, 0});
    } else {
      fds_[it->second].events = want;
    }
    return {};
  }

  void forget(int fd) override {
    auto it = index_.find(fd);
    if (it == index_.end()) return;
    // The last entry takes the place of the one that goes.
    std::size_t at = it->second;
    index_.erase(it);
    if (at + 1 != fds_.size()) {
      fds_[at] = fds_.back();
      index_[fds_[at].fd] = at;
    }
    fds_.pop_back();
  }

  Result<std::span<const ReadyFd>> wait(std::chrono::milliseconds limit) override {
    ready_.clear();
    int n = ::poll(fds_.data(), fds_.size(), static_cast<int>(limit.count()));
    if (n < 0) {
      if (errno == EINTR) return std::span<const ReadyFd>{};
      return makeError("poll: {}", errnoText(errno));
    }
    looked_ += fds_.size();
    for (const pollfd& p : fds_) {
      if (p.revents != 0) ready_.push_back({p.fd, readyEvents(p.revents)});
    }
    return std::span<const ReadyFd>(ready_);
  }

 private:
  std::vector<pollfd> fds_;
  std::unordered_map<int, std::size_t> index_;  // a descriptor's place in fds_
  std::vector<ReadyFd> ready_;
};

}  // namespace

short pollEvents(unsigned events) {
  short want = 0;
  if ((events & kReadable) != 0) want |= POLLIN;
  if ((events & kWritable) != 0) want |= POLLOUT;
  return want;
}

unsigned readyEvents(short revents) {
  unsigned events = 0;
  if ((revents & (POLLIN | POLLHUP)) != 0) events |= kReadable;
  if ((revents & POLLOUT) != 0) events |= kWritable;
  if ((revents & (POLLERR | POLLNVAL)) != 0) events |= kFailed;
  return events;
}

std::unique_ptr<EventLoop> openPollLoop() {
  return std::make_unique<PollLoop>();
}

}  // namespace sitekit::net
