#include "discover/spinner.h"

#include <chrono>

#include <fmt/format.h>

#include "console/output.h"

namespace sitekit::discover {

Spinner::~Spinner() { stop(); }

void Spinner::start(bool draw) {
  std::lock_guard lock(mu_);
  running_ = true;
  look_ = !draw ? Look::none : console::outputIsTerminal() ? Look::spin : Look::lines;
  thread_ = std::thread([this] { loop(); });
}

void Spinner::message(std::string text) {
  std::unique_lock lock(mu_);
  if (!running_ || stopRequested_) return;
  pending_ = std::move(text);
  hasPending_ = true;
  cv_.notify_all();
  // A hand-over: wait until the spinner task has taken the message.
  cv_.wait(lock, [&] { return !hasPending_ || !running_; });
}

bool Spinner::stop() {
  std::lock_guard stopLock(stopMu_);
  {
    std::lock_guard lock(mu_);
    if (!running_ || stopRequested_) return false;
    stopRequested_ = true;
    cv_.notify_all();
  }
  thread_.join();
  return true;
}

void Spinner::loop() {
  static constexpr const char* bar[] = {"|", "/", "-", "\\"};
  std::string msg;
  std::string blank = "  ";
  int pos = 0;
  std::unique_lock lock(mu_);
  for (;;) {
    if (hasPending_) {
      msg = std::move(pending_);
      hasPending_ = false;
      blank.assign(msg.size() + 2, ' ');
      // Written before the hand-over ends, so before what the run does next.
      if (look_ == Look::lines) console::printLine(console::FmtInstr, msg);
      cv_.notify_all();
    } else if (stopRequested_) {
      if (look_ == Look::spin) console::print("\r" + blank + "\r");
      running_ = false;
      cv_.notify_all();
      return;
    } else if (look_ == Look::spin) {
      console::print(console::FmtInstr, fmt::format("\r{} {}", msg, bar[pos]));
    }
    // Sleeps 100 ms, but a stop request or a new message ends the sleep at
    // once: the run waits for the hand-over, and every phase would start up
    // to one tick late otherwise. The tick that takes a message still draws
    // nothing, so the next redraw comes one whole tick after it.
    cv_.wait_for(lock, std::chrono::milliseconds(100),
                 [&] { return stopRequested_ || hasPending_; });
    pos = (pos + 1) % 4;
  }
}

}  // namespace sitekit::discover
