#pragma once
// The three primitives that every concurrent piece of the program uses.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace sitekit {

// A flag that starts lowered, is raised once and then stays raised. Besides
// testing and waiting, it offers a file descriptor that becomes readable when
// raised, so a task blocked in poll() on a socket wakes at once.
class OneShot {
 public:
  OneShot();
  ~OneShot();
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  // Raises the flag; later calls do nothing.
  void raise();
  // True once raised; never waits.
  bool raised() const;
  // Waits until raised.
  void wait() const;
  // Waits until raised or the time has passed; true when raised.
  bool waitFor(std::chrono::steady_clock::duration d) const;
  // Readable (POLLIN) once raised; owned by this object.
  int fd() const { return pipe_[0]; }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
  int pipe_[2] = {-1, -1};
};

// A notice that something changed, which the taker polls for beside other
// descriptors: notify() makes fd() readable (once, however often called
// before the next take), take() reads the notice back.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Any task, any number of times.
  void notify();
  // Clears the notice; true when there was one. The taker's task alone.
  bool take();
  // Readable (POLLIN) while a notice waits; owned by this object.
  int fd() const { return pipe_[0]; }

 private:
  std::mutex mu_;
  bool pending_ = false;  // guarded by mu_: the pipe holds one byte
  int pipe_[2] = {-1, -1};
};

// Counts running tasks; wait() returns when the count falls to zero.
class TaskCounter {
 public:
  void add(int n = 1);
  void done();
  void wait();
  int count();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// A bounded first-in-first-out queue. tryPush never waits; pop waits for an
// item and ends (nullopt) once the queue is closed and empty.
template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  // Adds v unless the queue is full or closed; false when v was not added.
  bool tryPush(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    cv_.notify_one();
    return true;
  }
  // No more items can be added; those queued can still be taken.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // Closes the queue and drops what it holds, so every pop ends at once.
  void closeAndClear() {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
    cv_.notify_all();
  }
  // The next item; nullopt once closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    return takeLocked();
  }
  // The next item if there is one; never waits.
  std::optional<T> tryPop() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> takeLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace sitekit
