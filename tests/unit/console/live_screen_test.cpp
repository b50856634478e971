// The live screen: the exact bytes of entering, drawing and leaving, and a
// stop signal that ends the process while the screen is up.
#include "console/live_screen.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace sitekit::console {
namespace {

TEST(LiveScreen, EachStepIsOneWriteOfExactBytes) {
  setColours(false);
  std::vector<std::string> writes;
  {
    LiveScreen screen([&writes](std::string_view s) { writes.emplace_back(s); });
    screen.enter();
    screen.enter();
    Line a;
    a.add("Watching: 1 device");
    Line b;
    b.add("é");
    screen.draw({a, Line(), b});
    screen.draw({});
    screen.leave();
    screen.leave();
  }
  const std::vector<std::string> want = {
      "\x1b[?1049h\x1b[?25l",
      "\x1b[HWatching: 1 device\x1b[K\r\n\x1b[K\r\né\x1b[K\x1b[J",
      "\x1b[H\x1b[J",
      "\x1b[?25h\x1b[?1049l",
  };
  EXPECT_EQ(writes, want);
}

TEST(LiveScreen, LeavesOnDestructionOnlyWhenEntered) {
  std::vector<std::string> writes;
  auto out = [&writes](std::string_view s) { writes.emplace_back(s); };
  { LiveScreen never(out); }
  EXPECT_TRUE(writes.empty());
  {
    LiveScreen screen(out);
    screen.enter();
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"\x1b[?1049h\x1b[?25l", "\x1b[?25h\x1b[?1049l"}));
}

// What a child that enters the screen (and leaves it when leave) writes to
// standard output before SIGTERM ends it; fails the test unless the signal
// ended it.
std::string outputUntilTerminated(bool leave) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    // As the shell would start it, whatever the test runner's dispositions.
    (void)std::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    LiveScreen screen;
    screen.enter();
    screen.draw({Line().add("frame")});
    if (leave) screen.leave();
    (void)std::raise(SIGTERM);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  return out;
}

TEST(LiveScreen, ATerminatingSignalLeavesTheScreenOnce) {
  const std::string frame = "\x1b[Hframe\x1b[K\x1b[J";
  const std::string enter = "\x1b[?1049h\x1b[?25l";
  const std::string leave = "\x1b[?25h\x1b[?1049l";
  EXPECT_EQ(outputUntilTerminated(false), enter + frame + leave);
  EXPECT_EQ(outputUntilTerminated(true), enter + frame + leave);  // the handler went with it
}

}  // namespace
}  // namespace sitekit::console
