/*
 * Runs a program on a pseudo-terminal of 24 rows and 80 columns, so that a test can type keys and
 * examine what is drawn. Output piles up in out_ as the wait functions read the master side;
 * nothing is read between those calls. The session also keeps the slave side open, which lets
 * mode() read the terminal settings after the child has ended. waitExit() reaps the child and
 * clears pid_, and the destructor kills and reaps one that is still there.
 */
#include "console/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sitekit::testing {

// Finds a program beside the running test binary: "/b/tests" and "tool" give "/b/tool". If
// readlink fails, self is empty, rfind gives npos, npos + 1 wraps to 0 and the bare name is
// returned.
std::string testProgram(const std::string& name) {
  char buf[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return self.substr(0, self.rfind('/') + 1) + name;
}

PtySession::PtySession(const std::string& program, const std::vector<std::string>& args) {
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  ::tcgetattr(slave_, &initial_);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);

  // Everything the child needs is built before fork().
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
  }
  env.emplace_back("TERM=xterm-256color");
  std::vector<char*> envp;
  // Pointers are taken once env is complete, since a growing vector may move its strings; argv
  // below follows the same order.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // setsid comes before TIOCSCTTY because only a session leader without a terminal can acquire
  // one. The dup2 copies do not inherit FD_CLOEXEC and survive the exec, while the original
  // descriptors close. A failed exec shows as exit status 127.
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, STDIN_FILENO);
    ::dup2(slave_, STDOUT_FILENO);
    ::dup2(slave_, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

PtySession::~PtySession() {
  // After waitExit() has reaped the child pid_ is -1, and kill(-1) would signal every process the
  // user may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

bool PtySession::readSome(int timeoutMs) {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  out_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::waitFor(std::string_view needle, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto at = out_.find(needle, searchFrom_);
    // The next search starts behind this match, so waiting twice for the same text needs it to
    // appear twice.
    if (at != std::string::npos) {
      searchFrom_ = at + needle.size();
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    readSome(100);
  }
}

bool PtySession::waitUntil(const std::function<bool(const std::string&)>& done,
                           std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate sees all output since the start, and searchFrom_ does not move.
  while (!done(out_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    readSome(100);
  }
  return true;
}

void PtySession::send(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n <= 0) return;
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads while it polls, since a child blocked on a full terminal buffer would never exit. The
// result is -1 both for a death by signal and for a timeout.
int PtySession::waitExit(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // The child may have written just before it ended; this collects the rest until 50 ms pass
      // without output.
      while (readSome(50)) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (!readSome(50)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

termios PtySession::mode() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

void PtySession::closeMaster() {
  ::close(master_);
  // Makes readSome() return false and keeps the destructor from closing the descriptor again.
  master_ = -1;
}

std::string stripColours(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, 2) == "\x1b[") {
      std::size_t j = i + 2;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
      // Only sequences ending in 'm' are dropped: "\x1b[1;32mok" becomes "ok", while "\x1b[2J" is
      // copied through byte by byte.
      if (j < s.size() && s[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace sitekit::testing
