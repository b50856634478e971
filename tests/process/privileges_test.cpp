// Giving up root rights, through the real binary in a fresh, empty network
// namespace. A user namespace that maps only root (unshare --map-root-user)
// makes a process that has root rights there but can't drop them: setgroups
// is denied and no other id is mapped.
#include <gtest/gtest.h>

#include "run_process.h"

namespace sitekit::testing {
namespace {

TEST(Privileges, RunThatCannotDropStopsBeforeAnyNetworkWork) {
  if (!isRoot()) GTEST_SKIP() << "needs root for private namespaces";
  const std::vector<std::string> inUserNs = {"unshare", "--user", "--map-root-user", "--net", "--"};
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {{"discover"}, {}, "setgroups: Operation not permitted"},
      {{"discover"}, {{"SUDO_UID", "4321"}, {"SUDO_GID", "4322"}}, "setgroups: Operation not permitted"},
      {{"test", "--xovis", "--dhcp"}, {}, "setgroups: Operation not permitted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.env.empty() ? "" : "with sudo's variables"));
    std::vector<std::string> argv = inUserNs;
    argv.push_back(sitekitBinary());
    argv.insert(argv.end(), {"--nobanner", "-l"});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = runProcess(argv, {.env = c.env, .timeout = std::chrono::seconds(30)});
    if (r.status != 1 && r.err.find("unshare:") != std::string::npos) {
      GTEST_SKIP() << "user namespaces can't be made here: " << r.err;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "\nError dropping root rights: " + c.error + ". Stopping.\n");
    // Nothing past the sockets' opening ran.
    for (const char* later : {"Starting discoverer", "Searching", "Sending DHCP", "NTP server"}) {
      EXPECT_EQ(r.err.find(later), std::string::npos) << later << "\n" << r.err;
    }
  }
}

TEST(Privileges, SettingThatNamesNoAccountStopsTheRun) {
  if (!isRoot()) GTEST_SKIP() << "needs root for a private network namespace";
  for (const char* runAs : {"no-such-account-here", "root"}) {
    SCOPED_TRACE(runAs);
    ProcessResult r = runProcess({"unshare", "--net", "--", sitekitBinary(), "--nobanner", "discover"},
                                 {.env = {{"SITEKIT_RUN_AS", runAs}}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("\nError dropping root rights: SITEKIT_RUN_AS names ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(kTableHeading), std::string::npos);
  }
}

TEST(Privileges, RootRunContinuesAsNobodyAndSaysSo) {
  if (!isRoot()) GTEST_SKIP() << "needs root for a private network namespace";
  ProcessResult r = runProcess({"unshare", "--net", "--", sitekitBinary(), "--nobanner", "-l", "discover"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(kTableHeading), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Dropped root rights. Continuing as user nobody (uid "), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace sitekit::testing
