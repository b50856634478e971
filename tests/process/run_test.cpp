// The discovery run as a whole process: the spinner, the stop signals, the
// failed-method message and the table.
#include <signal.h>

#include <gtest/gtest.h>

#include "run_process.h"

namespace sitekit::testing {
namespace {

TEST(DiscoveryRun, SigintClearsSpinnerAbortsEveryMethodAndExitsOne) {
  for (int sig : {SIGINT, SIGTERM}) {
    ProcessOptions o;
    o.env["TERM"] = "xterm";
    o.pty = true;  // colours on: the spinner draws in the instruction colour
    o.onOutput = [sig](int pid, const std::string& out) {
      if (out.find("Searching... ") == std::string::npos) return false;
      kill(pid, sig);
      return true;
    };
    ProcessResult r = runProcess({testProgram("fake_run"), "block"}, o);
    EXPECT_EQ(r.status, 1) << r.out;
    // The spinner draws "\r<msg> <bar>" in cyan and, when stopped, blanks the
    // message and its bar out with two spaces more than the message.
    EXPECT_NE(r.out.find("\x1b[36m\rSearching... "), std::string::npos) << r.out;
    // Then every method is aborted, in list order (their lines reach the
    // same terminal), and nothing else is printed.
    std::string blank = "\r" + std::string(std::string("Searching...").size() + 2, ' ') + "\r";
    auto pos = r.out.find(blank + "abort ping\r\n");
    EXPECT_NE(pos, std::string::npos) << r.out;
    EXPECT_LT(pos, r.out.find("abort upnp"));
    EXPECT_LT(r.out.find("abort upnp"), r.out.find("abort broken"));
    EXPECT_EQ(r.out.find("Vendor"), std::string::npos);
  }
}

// Where standard output is not a terminal (a pipe here, `| tee visit.txt`
// in the field), each of the spinner's texts is one plain line, written as
// its phase begins, and nothing is redrawn; on a terminal it turns.
TEST(DiscoveryRun, SpinnerWritesPlainLinesWhereOutputIsNoTerminal) {
  ProcessResult piped = runProcess({testProgram("fake_run"), "slow"});
  EXPECT_EQ(piped.status, 0);
  auto head = piped.out.find("Vendor          Model");
  ASSERT_NE(head, std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.substr(0, head),
            "Searching...\n"
            "Failed to start discovery engine broken: no socket\n"
            "Processing...\n");

  ProcessOptions o;
  o.env["TERM"] = "xterm";
  o.pty = true;
  ProcessResult terminal = runProcess({testProgram("fake_run"), "slow"}, o);
  EXPECT_EQ(terminal.status, 0);
  // 300 ms of search: the line is redrawn (every 100 ms), never ended.
  EXPECT_NE(terminal.out.find("\rSearching... "), std::string::npos) << terminal.out;
  EXPECT_EQ(terminal.out.find("Searching...\r\n"), std::string::npos) << terminal.out;
}

TEST(DiscoveryRun, FailedMethodIsReportedAndTableFollows) {
  ProcessResult r = runProcess({testProgram("fake_run"), "quick"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Not a terminal: no escape codes at all.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Failed to start discovery engine broken: no socket\n"), std::string::npos);
  auto head = r.out.find("Vendor          Model");
  ASSERT_NE(head, std::string::npos);
  EXPECT_NE(r.out.find("\rAcme            A1                   SN7                  10.0.0.7 ", head),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("10.0.0.8"), std::string::npos);  // no vendor: left out
}

}  // namespace
}  // namespace sitekit::testing
