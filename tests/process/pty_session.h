#pragma once
// Runs a test program on a pseudo-terminal and talks to it as a user would.
#include <termios.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sitekit::testing {

class PtySession {
 public:
  // Starts argv as the session leader of a new 80x24 pty, with TERM set to
  // term.
  explicit PtySession(const std::vector<std::string>& argv,
                      const std::string& term = "xterm-256color");
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads output until needle appears after the previous match; false after
  // timeout. The next search starts behind this match.
  bool waitFor(std::string_view needle, std::chrono::seconds timeout = std::chrono::seconds(15));
  // Reads output until done(output) holds; false after timeout.
  bool waitUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::seconds timeout = std::chrono::seconds(15));
  void send(std::string_view keys);
  // The program's exit status, -1 when it did not exit in time or was killed.
  int waitExit(std::chrono::seconds timeout = std::chrono::seconds(15));
  // The signal that ended the program (after waitExit), else 0.
  int exitSignal() const { return exitSignal_; }
  void sendSignal(int sig);
  // The terminal mode as the program sees it.
  termios mode() const;
  // The mode the terminal had before the program started.
  const termios& initialMode() const { return initial_; }
  // Hangs up the terminal, as a closed terminal window does.
  void closeMaster();
  const std::string& output() const { return out_; }

 private:
  bool readSome(int timeoutMs);

  int master_ = -1;
  int slave_ = -1;  // kept open so the mode can be read after the program ends
  pid_t pid_ = -1;
  int exitSignal_ = 0;
  termios initial_{};
  std::string out_;
  std::size_t searchFrom_ = 0;
};

// s without SGR colour sequences (ESC [ digits and ; m).
std::string stripColours(std::string_view s);

}  // namespace sitekit::testing
