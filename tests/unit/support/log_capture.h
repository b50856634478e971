#pragma once
// Collects the log's lines while it lives, from every task, and lets a test
// wait for a line to appear.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/log.h"

namespace sitekit::testing {

class LogCapture {
 public:
  LogCapture() {
    log::discard(false);
    log::setSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += line;
      cv_.notify_all();
    });
  }
  ~LogCapture() { log::setSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // How many times needle occurs in the log so far.
  int count(std::string_view needle) {
    std::lock_guard lock(mu_);
    return countLocked(needle);
  }
  // Waits until needle occurs at least n times; false after the time limit.
  bool waitFor(std::string_view needle, int n = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return countLocked(needle) >= n; });
  }

 private:
  int countLocked(std::string_view needle) const {
    int n = 0;
    for (auto p = text_.find(needle); p != std::string::npos; p = text_.find(needle, p + 1)) ++n;
    return n;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

}  // namespace sitekit::testing
