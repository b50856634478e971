#pragma once
// Readiness of many descriptors at once. A descriptor is registered once and
// changed when what it waits for changes; a wait then hands back the ready
// ones. The kernel's own readiness queue (epoll on Linux, kqueue on macOS and
// FreeBSD) makes a wait cost what is ready, not what is watched; poll(), the
// form every system has, hands the kernel the whole set at each wait. One
// form per file: event_loop_poll.cpp (every system), event_loop_epoll.cpp,
// event_loop_kqueue.cpp; event_loop.cpp puts a kernel queue to use. Used by
// one task; not shared.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

// The systems whose kqueue(2) the kqueue form is written for.
#if defined(__APPLE__) || defined(__FreeBSD__)
#define SITEKIT_HAVE_KQUEUE 1
#endif

namespace sitekit::net {

// What a descriptor waits for, and what it was found ready for.
inline constexpr unsigned kReadable = 1;  // readable, or the peer hung up
inline constexpr unsigned kWritable = 2;
inline constexpr unsigned kFailed = 4;  // an error is pending (ready only)

struct ReadyFd {
  int fd;
  unsigned events;  // kReadable, kWritable, kFailed
};

class EventLoop {
 public:
  enum class Form { poll, epoll, kqueue };
  // The forms this system offers, the best first.
  static std::vector<Form> forms();
  static const char* name(Form f);
  // A loop of form f (one of forms()).
  static Result<std::unique_ptr<EventLoop>> open(Form f);

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  virtual ~EventLoop() = default;

  // Watches fd for events (kReadable, kWritable or both), in place of what it
  // was watched for before. A number watched before, closed and then reused
  // for a new descriptor may be watched again without forget in between.
  virtual Status watch(int fd, unsigned events) = 0;
  // Stops watching fd (nothing when it is not watched); call it before fd is
  // closed.
  virtual void forget(int fd) = 0;
  // Waits up to limit (zero: looks without waiting) for a watched descriptor
  // to become ready, and returns the ready ones, each once; level-triggered:
  // one that stays ready comes back at the next wait. A wait cut short by a
  // signal returns none. The span lasts until the next wait, and watch and
  // forget leave it alone.
  virtual Result<std::span<const ReadyFd>> wait(std::chrono::milliseconds limit) = 0;

  // Descriptors that this loop's waits have looked at: for a kernel queue,
  // the ready ones it hands back and those watched since the wait before;
  // for poll(), every watched one.
  std::uint64_t looked() const { return looked_; }

 protected:
  std::uint64_t looked_ = 0;
};

// The kernel's readiness queue of one form, which a loop puts to use.
class KernelQueue {
 public:
  KernelQueue() = default;
  KernelQueue(const KernelQueue&) = delete;
  KernelQueue& operator=(const KernelQueue&) = delete;
  virtual ~KernelQueue() = default;

  // The queue's own descriptor, readable while events are pending.
  virtual int fd() const = 0;
  // Whether poll() may wait on fd(): new descriptors then spend their first
  // wait in poll() beside it instead of entering the queue at once.
  virtual bool pollable() const = 0;
  // As EventLoop's watch and forget.
  virtual Status watch(int fd, unsigned events) = 0;
  virtual void forget(int fd) = 0;
  // Waits up to limit for events and appends the ready descriptors to out,
  // each once; a wait cut short by a signal appends none.
  virtual Status wait(std::chrono::milliseconds limit, std::vector<ReadyFd>& out) = 0;
};

// poll()'s events for what a descriptor waits for, and what its revents
// make it ready for.
short pollEvents(unsigned events);
unsigned readyEvents(short revents);

// The forms' own constructors, each defined only where its system call is.
std::unique_ptr<EventLoop> openPollLoop();
Result<std::unique_ptr<KernelQueue>> openEpollQueue();
Result<std::unique_ptr<KernelQueue>> openKqueueQueue();

}  // namespace sitekit::net
