/*
 * Checks which account a root process would continue as, and how the drop to it is carried out.
 * The first test feeds rows of hints to chooseRunAccount and compares the answers with the
 * machine's own passwd entry for nobody, so it is skipped where that account does not exist. The
 * second runs dropRootTo on a FakeProcess, whose identity() supplies the calls, so the drop can be
 * tried without root. Its rows arrange at most one fault and then check the calls made, the error
 * text and, on success, the resulting ids.
 */
#include "console/privileges.h"

#include <pwd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sitekit::console {
namespace {

// A null from getpwnam, whether the name is unknown or the lookup failed, becomes nullopt, which
// the test below takes as a reason to skip.
std::optional<RunAccount> passwdEntry(const char* name) {
  const passwd* pw = ::getpwnam(name);  // NOLINT(concurrency-mt-unsafe): one test task
  if (pw == nullptr) return std::nullopt;
  return RunAccount{pw->pw_uid, pw->pw_gid, pw->pw_name};
}

TEST(Privileges, ChoosesTheSettingThenSudoThenNobody) {
  auto nobody = passwdEntry("nobody");
  if (!nobody) GTEST_SKIP() << "no account nobody here";
  const std::string nobodyUid = std::to_string(nobody->uid);
  struct Case {
    AccountHints hints;
    // An unusable sudo hint falls back to nobody, but an unusable setting is an error even beside
    // good sudo ids: "43x" with 4322 gives nobody, while "no-such-account-here" with 4321 and 4322
    // gives nullopt.
    std::optional<RunAccount> want;  // nullopt: an error
  } cases[] = {
      {{}, nobody},
      // sudo's invoking user, with or without a passwd entry.
      {{"", "4321", "4322"}, RunAccount{4321, 4322, "4321"}},
      {{"", nobodyUid, "4322"}, RunAccount{nobody->uid, 4322, "nobody"}},
      // sudo run by root names root: no account to continue as.
      {{"", "0", "0"}, nobody},
      {{"", "4321", "0"}, nobody},
      {{"", "4321", ""}, nobody},
      {{"", "43x", "4322"}, nobody},
      {{"", "-1", "4322"}, nobody},
      // The setting wins, by name or number.
      {{"nobody", "4321", "4322"}, nobody},
      {{nobodyUid, "", ""}, nobody},
      {{"root", "", ""}, std::nullopt},
      {{"0", "", ""}, std::nullopt},
      {{"no-such-account-here", "4321", "4322"}, std::nullopt},
      {{"999999", "", ""}, std::nullopt},
      {{"\x1b]0;owned\x07", "", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hints.runAs + "|" + c.hints.sudoUid + "|" + c.hints.sudoGid);
    auto got = chooseRunAccount(c.hints);
    ASSERT_EQ(got.ok(), c.want.has_value()) << (got ? got->name : got.error().text());
    if (!got) {
      EXPECT_NE(got.error().text().find("SITEKIT_RUN_AS"), std::string::npos);
      // The row with an escape sequence as its setting shows that the error text must not carry
      // the raw ESC byte to a terminal.
      EXPECT_EQ(got.error().text().find('\x1b'), std::string::npos) << got.error().text();
      continue;
    }
    EXPECT_EQ(got->uid, c.want->uid);
    EXPECT_EQ(got->gid, c.want->gid);
    EXPECT_EQ(got->name, c.want->name);
  }
}

// A process whose system calls do what the case says; it records them.
struct FakeProcess {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups{0, 4};
  bool groupsFail = false;     // setgroups refused
  bool setuidFails = false;    // setuid to the account refused
  bool setuidIgnored = false;  // "succeeds" but changes nothing
  bool rootUidReturns = false; // setuid(0) still succeeds afterwards
  bool rootGidReturns = false;
  bool groupLeft = false;      // setgroups leaves a group
  std::vector<std::string> calls;

  // The lambdas hold this, so the FakeProcess must stay in place for as long as the returned calls
  // are used.
  IdentityCalls identity() {
    return IdentityCalls{
        [this](gid_t g) {
          // Recorded before the outcome is decided, so a refused call counts too: "setgroups
          // refused" expects 1 call, not 0.
          calls.push_back("setgroups");
          if (groupsFail) return -1;
          // With groupLeft the list is g and 27; the expected error names 27, the group that is
          // not the account's.
          groups = groupLeft ? std::vector<gid_t>{g, 27} : std::vector<gid_t>{};
          return 0;
        },
        [this](gid_t g) {
          calls.push_back("setgid " + std::to_string(g));
          // Id 0 is the attempt to get root back. Even when it succeeds gid is left alone, so the
          // return value is the sole sign of it.
          if (g == 0) return rootGidReturns ? 0 : -1;
          gid = g;
          return 0;
        },
        [this](uid_t u) {
          calls.push_back("setuid " + std::to_string(u));
          if (u == 0) return rootUidReturns ? 0 : -1;
          if (setuidFails) return -1;
          // When ignored, the call still returns 0 while uid stays 0, so the failure shows only
          // when the ids are read back.
          if (!setuidIgnored) uid = u;
          return 0;
        },
        [this] { return groups; },
        [this] { return uid; },
        [this] { return uid; },
        [this] { return gid; },
        [this] { return gid; },
    };
  }
};

TEST(Privileges, DropIsVerifiedAndRefusedWhenAnyStepFails) {
  const RunAccount account{4321, 4322, "4321"};
  // The order matters: once setuid has given root up, the process may no longer change its groups,
  // so both group calls come first. The two calls with 0 must fail for the drop to count.
  const std::vector<std::string> all = {"setgroups", "setgid 4322", "setuid 4321", "setuid 0",
                                        "setgid 0"};
  struct Case {
    const char* name;
    void (*arrange)(FakeProcess&);
    const char* error;  // nullptr: the drop succeeds
    std::size_t calls;  // how many of `all` were made
  } cases[] = {
      {"clean", [](FakeProcess&) {}, nullptr, 5},
      {"setgroups refused", [](FakeProcess& p) { p.groupsFail = true; }, "setgroups", 1},
      {"setuid refused", [](FakeProcess& p) { p.setuidFails = true; }, "setuid 4321", 3},
      {"setuid changed nothing", [](FakeProcess& p) { p.setuidIgnored = true; },
       "user ids 0 and 0 after setuid 4321", 3},
      {"a group left", [](FakeProcess& p) { p.groupLeft = true; },
       "supplementary group 27 left", 3},
      {"root's user can come back", [](FakeProcess& p) { p.rootUidReturns = true; },
       "setuid 0 still succeeds", 4},
      {"root's group can come back", [](FakeProcess& p) { p.rootGidReturns = true; },
       "setgid 0 still succeeds", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcess p;
    c.arrange(p);
    Status st = dropRootTo(account, p.identity());
    // The calls must be a prefix of `all`: a count of 3 means setgroups, setgid 4322 and setuid
    // 4321, with no attempt to regain root after the fault was found.
    EXPECT_EQ(p.calls, std::vector<std::string>(all.begin(), all.begin() + c.calls));
    if (c.error == nullptr) {
      EXPECT_TRUE(st.ok()) << st.error().text();
      EXPECT_EQ(p.uid, 4321u);
      EXPECT_EQ(p.gid, 4322u);
      continue;
    }
    ASSERT_FALSE(st.ok());
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // c.error.
    EXPECT_EQ(st.error().text().rfind(c.error, 0), 0u) << st.error().text();
  }
}

}  // namespace
}  // namespace sitekit::console
