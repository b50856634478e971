// The test command's flag checks and the operation menu, through the real
// binary on a pseudo-terminal (in a fresh, empty network namespace, as every
// process that runProcess starts).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run_process.h"

namespace sitekit::testing {
namespace {

TEST(TestCommand, ConflictingFlagsReportTheirErrorWithTheTestUsage) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  const Case cases[] = {
      {{"--tamsel", "--xovis", "--dhcp", "--static"},
       "Error: Specify exactly one of tamsel, xovis or brickstream\n"},
      {{"--tamsel", "--xovis", "--brickstream"},
       "Error: Specify exactly one of tamsel, xovis or brickstream\n"},
      {{"--dhcp", "--static"}, "Error: Specify either dhcp or static, not both\n"},
      {{"--xovis", "--dhcp", "--static"}, "Error: Specify either dhcp or static, not both\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{sitekitBinary(), "--nobanner", "test"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    ProcessResult r = runProcess(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");  // the pre-run step ran; the sequence did not start
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: sitekit test [OPTIONS]"), std::string::npos) << r.err;
  }
}

TEST(TestCommand, HelpListsFlagsInTheirOrderThenHelp) {
  ProcessResult r = runProcess({sitekitBinary(), "test", "--help"});
  std::vector<std::string> order{"--tamsel", "--xovis", "--brickstream", "--dhcp", "--static",
                                 "--help", "--logs"};
  size_t at = 0;
  for (const auto& f : order) {
    size_t p = r.out.find(f, at);
    ASSERT_NE(p, std::string::npos) << f << "\n" << r.out;
    at = p;
  }
  EXPECT_NE(r.out.find("tests the network for Tamsel sensors and Store appliances"), std::string::npos);
  EXPECT_NE(r.out.find("Tests that the network is configured correctly for sensors."),
            std::string::npos);
}

TEST(Menu, CtrlCEndsQuietlyWithStatusZero) {
  ProcessOptions o;
  o.pty = true;
  o.env["TERM"] = "xterm";
  o.keys = {{"Select operation", "\x03"}};
  ProcessResult r = runProcess({sitekitBinary(), "--nobanner"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Searching"), std::string::npos);
}

TEST(Menu, DiscoverDevicesRunsTheDiscovery) {
  if (!isRoot()) GTEST_SKIP() << "needs root: a discovery as another user relaunches through sudo";
  ProcessOptions o;
  o.pty = true;
  o.env["TERM"] = "xterm";
  o.keys = {{"Select operation", "\x1b[B\r"}};  // down to "Discover devices", Enter
  ProcessResult r = runProcess({sitekitBinary(), "--nobanner"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Vendor          Model"), std::string::npos) << r.out;
}

TEST(Menu, TestNetworkAsksForBothTypes) {
  ProcessOptions o;
  o.pty = true;
  o.env["TERM"] = "xterm";
  o.keys = {{"Select operation", "\r"}, {"Select sensor type", "\x03"}};
  ProcessResult r = runProcess({sitekitBinary(), "--nobanner"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Select sensor type"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Hit enter"), std::string::npos);
}

TEST(TestCommand, NoFlagsAsksSensorThenNetwork) {
  ProcessOptions o;
  o.pty = true;
  o.env["TERM"] = "xterm";
  o.keys = {{"Select sensor type", "\r"}, {"Select network type", "\x03"}};
  ProcessResult r = runProcess({sitekitBinary(), "--nobanner", "test"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Select network type"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace sitekit::testing
