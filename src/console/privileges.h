#pragma once
// Giving up root rights for good once the sockets that need them are open,
// so that nothing that arrives from the network is ever read with them.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace sitekit::console {

// The unprivileged account a root run continues as.
struct RunAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;  // the account's name; its number when it has no entry
};

// What the choice of account goes by (the setting and sudo's variables).
struct AccountHints {
  std::string runAs;    // SITEKIT_RUN_AS: a user name or number; empty when unset
  std::string sudoUid;  // SUDO_UID, empty when unset
  std::string sudoGid;  // SUDO_GID, empty when unset
};

// runAs's account when set (an error when it names no account or root's user
// or group); else the user that ran sudo, when SUDO_UID and SUDO_GID are
// numbers other than 0; else "nobody".
Result<RunAccount> chooseRunAccount(const AccountHints& hints);

// As root: leaves the process no supplementary group but gid (the form of
// this system: privileges_linux.cpp, privileges_other.cpp).
int clearSupplementaryGroups(gid_t gid);

// The system calls that a drop makes, replaceable by tests.
struct IdentityCalls {
  std::function<int(gid_t)> clearGroups;   // supplementary groups: none (macOS: only gid)
  std::function<int(gid_t)> setgid;
  std::function<int(uid_t)> setuid;
  std::function<std::vector<gid_t>()> groups;  // the supplementary groups
  std::function<uid_t()> getuid;
  std::function<uid_t()> geteuid;
  std::function<gid_t()> getgid;
  std::function<gid_t()> getegid;
};
const IdentityCalls& systemIdentityCalls();

// Drops from root to account for good: supplementary groups, group, then
// user (real, effective and saved ids alike), and proves it: the ids are the
// account's, no other group is left, and neither setuid(0) nor setgid(0)
// succeeds any more. The error names the step that failed.
Status dropRootTo(const RunAccount& account, const IdentityCalls& calls = systemIdentityCalls());

// The process has root rights: a real or effective user id of 0.
bool hasRootRights();

// With root rights (a real or effective user id of 0): chooses the account
// from the settings and sudo's variables, drops to it and logs at info which
// user the run continues as. Without them it does nothing. When the drop
// fails it prints why and ends the process with status 1: a run never goes
// on as root. Call it before any task starts.
void GiveUpRoot();

}  // namespace sitekit::console
