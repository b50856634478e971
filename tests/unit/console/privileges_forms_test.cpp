// The system's form of clearing the supplementary groups, in a real drop
// from root: this binary's forms are the ones named by
// SITEKIT_FORMS_UNDER_TEST (the Linux ones, or the plain POSIX ones that
// macOS uses).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/privileges.h"

namespace sitekit::console {
namespace {

TEST(PrivilegeForms, RealDropLeavesOnlyTheAccountsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop it";
  const RunAccount account{4321, 4322, "4321"};
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child drops for good and reports: the error, or the groups left.
    ::close(p[0]);
    Status st = dropRootTo(account);
    std::string report = st ? "groups" : st.error().text();
    if (st) {
      for (gid_t g : systemIdentityCalls().groups()) report += " " + std::to_string(g);
    }
    (void)!::write(p[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string report;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Linux empties the list; the other systems keep the account's group in it.
  const std::string forms = SITEKIT_FORMS_UNDER_TEST;
  EXPECT_EQ(report, forms == "linux" ? "groups" : "groups 4322") << forms;
}

}  // namespace
}  // namespace sitekit::console
