#pragma once
// The one-line progress spinner: "\r<message> <bar>" redrawn every 100 ms in
// the instruction colour until stopped, then blanked out. Where the output
// is not a terminal (a file, a pipe) nothing is redrawn: each message is
// written once, as a line of its own.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace sitekit::discover {

class Spinner {
 public:
  Spinner() = default;
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Starts the spinner task; without draw it runs but prints nothing. It
  // draws as the console's output is (console::outputIsTerminal).
  void start(bool draw = true);
  // Hands a new message to the spinner task and waits until it took it.
  void message(std::string text);
  // Stops the task and waits until its line is cleared. True when this call
  // stopped a running spinner; false when it had already been stopped.
  bool stop();

 private:
  void loop();  // the task body (printProgress)

  std::mutex stopMu_;  // makes concurrent stop() calls act once
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  bool hasPending_ = false;
  bool stopRequested_ = false;
  bool running_ = false;
  enum class Look { none, spin, lines } look_ = Look::spin;
  std::thread thread_;
};

}  // namespace sitekit::discover
