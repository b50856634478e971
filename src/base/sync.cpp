#include "base/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sitekit {

namespace {

// A pipe rather than eventfd: the same code runs on macOS.
void openWakePipe(int (&p)[2]) {
  if (::pipe(p) != 0) std::abort();
  for (int fd : p) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

void writeWakeByte(int fd) {
  char b = 1;
  while (::write(fd, &b, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

OneShot::OneShot() { openWakePipe(pipe_); }

OneShot::~OneShot() {
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

Wakeup::Wakeup() { openWakePipe(pipe_); }

Wakeup::~Wakeup() {
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void Wakeup::notify() {
  std::lock_guard lock(mu_);
  if (pending_) return;
  pending_ = true;
  writeWakeByte(pipe_[1]);
}

bool Wakeup::take() {
  std::lock_guard lock(mu_);
  if (!pending_) return false;
  pending_ = false;
  char b = 0;
  while (::read(pipe_[0], &b, 1) < 0 && errno == EINTR) {
  }
  return true;
}

void OneShot::raise() {
  std::lock_guard lock(mu_);
  if (raised_) return;
  raised_ = true;
  // The byte is never read, so the read end stays readable for good.
  writeWakeByte(pipe_[1]);
  cv_.notify_all();
}

bool OneShot::raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

void OneShot::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return raised_; });
}

bool OneShot::waitFor(std::chrono::steady_clock::duration d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return raised_; });
}

void TaskCounter::add(int n) {
  std::lock_guard lock(mu_);
  n_ += n;
}

void TaskCounter::done() {
  std::lock_guard lock(mu_);
  if (--n_ <= 0) cv_.notify_all();
}

void TaskCounter::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return n_ <= 0; });
}

int TaskCounter::count() {
  std::lock_guard lock(mu_);
  return n_;
}

}  // namespace sitekit
