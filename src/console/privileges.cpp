#include "console/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/text.h"
#include "console/output.h"

namespace sitekit::console {
namespace {

constexpr const char* kFallbackAccount = "nobody";

std::string errnoText(int err) { return std::generic_category().message(err); }

// A user or group id written as a plain decimal number.
std::optional<std::uint32_t> parseId(const std::string& text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The passwd entry of a name or of an id (getpw*_r, so no static buffer).
template <typename Key, typename Lookup>
std::optional<RunAccount> lookUp(Key key, Lookup lookup) {
  std::vector<char> buf(4096);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = lookup(key, &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1U << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return RunAccount{pw.pw_uid, pw.pw_gid, pw.pw_name};
  }
}

std::optional<RunAccount> accountNamed(const std::string& name) {
  return lookUp(name.c_str(), ::getpwnam_r);
}

std::optional<RunAccount> accountOf(uid_t uid) { return lookUp(uid, ::getpwuid_r); }

std::vector<gid_t> supplementaryGroups() {
  int n = ::getgroups(0, nullptr);
  if (n <= 0) return {};
  std::vector<gid_t> list(static_cast<std::size_t>(n));
  n = ::getgroups(n, list.data());
  list.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return list;
}

std::string envOrEmpty(const char* name) {
  // Read on the main task before any other task starts.
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

Result<RunAccount> chooseRunAccount(const AccountHints& hints) {
  if (!hints.runAs.empty()) {
    auto id = parseId(hints.runAs);
    auto account = id ? accountOf(*id) : accountNamed(hints.runAs);
    // The setting's own text is shown only made terminal-safe.
    if (!account) return makeError("{} names no account: {}", kRunAsVar, terminalSafe(hints.runAs));
    if (account->uid == 0 || account->gid == 0) {
      return makeError("{} names an account of root's user or group: {}", kRunAsVar,
                       terminalSafe(hints.runAs));
    }
    return *account;
  }
  // sudo names the user who ran it; sudo run by root itself names root,
  // which is no account to continue as.
  auto uid = parseId(hints.sudoUid);
  auto gid = parseId(hints.sudoGid);
  if (uid && gid && *uid != 0 && *gid != 0) {
    auto entry = accountOf(*uid);
    return RunAccount{*uid, *gid, entry ? entry->name : std::to_string(*uid)};
  }
  auto account = accountNamed(kFallbackAccount);
  if (!account) return makeError("no account \"{}\" to continue as; set {}", kFallbackAccount, kRunAsVar);
  if (account->uid == 0 || account->gid == 0) {
    return makeError("the account \"{}\" has root's user or group; set {}", kFallbackAccount, kRunAsVar);
  }
  return *account;
}

const IdentityCalls& systemIdentityCalls() {
  static const IdentityCalls calls{
      clearSupplementaryGroups,
      [](gid_t g) { return ::setgid(g); },
      [](uid_t u) { return ::setuid(u); },
      supplementaryGroups,
      [] { return ::getuid(); },
      [] { return ::geteuid(); },
      [] { return ::getgid(); },
      [] { return ::getegid(); },
  };
  return calls;
}

Status dropRootTo(const RunAccount& account, const IdentityCalls& calls) {
  // Groups first: once the user id is no longer 0 they can't be changed.
  // As root, setgid and setuid set the real, effective and saved ids alike.
  if (calls.clearGroups(account.gid) != 0) return makeError("setgroups: {}", errnoText(errno));
  if (calls.setgid(account.gid) != 0) {
    return makeError("setgid {}: {}", account.gid, errnoText(errno));
  }
  if (calls.setuid(account.uid) != 0) {
    return makeError("setuid {}: {}", account.uid, errnoText(errno));
  }
  if (calls.getuid() != account.uid || calls.geteuid() != account.uid) {
    return makeError("user ids {} and {} after setuid {}", calls.getuid(), calls.geteuid(),
                     account.uid);
  }
  if (calls.getgid() != account.gid || calls.getegid() != account.gid) {
    return makeError("group ids {} and {} after setgid {}", calls.getgid(), calls.getegid(),
                     account.gid);
  }
  for (gid_t g : calls.groups()) {
    if (g != account.gid) return makeError("supplementary group {} left after setgroups", g);
  }
  // An unprivileged process may take back an id that is still its real or
  // saved one: these must fail now.
  if (calls.setuid(0) == 0) return makeError("setuid 0 still succeeds");
  if (calls.setgid(0) == 0) return makeError("setgid 0 still succeeds");
  return {};
}

bool hasRootRights() {
  return ::getuid() == 0 || ::geteuid() == 0;
}

void GiveUpRoot() {
  if (!hasRootRights()) return;
  AccountHints hints{settings().runAs, envOrEmpty("SUDO_UID"), envOrEmpty("SUDO_GID")};
  auto account = chooseRunAccount(hints);
  Status dropped = account ? dropRootTo(*account) : Status(account.error());
  if (!dropped) {
    LOG_ERROR("Error dropping root rights: {}", dropped.error().text());
    printLine(FmtFail, fmt::format("Error dropping root rights: {}. Stopping.", dropped.error().text()));
    exitProcess(1);
  }
  LOG_INFO("Dropped root rights. Continuing as user {} (uid {}, gid {})", account->name,
           account->uid, account->gid);
}

}  // namespace sitekit::console
