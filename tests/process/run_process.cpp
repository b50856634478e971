#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace sitekit::testing {

std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

namespace {

bool writeFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Moves the calling (forked) process into a fresh network namespace with
// only a loopback interface that is down, so nothing it runs can reach any
// network. Root gets one directly; another user through a user namespace
// that maps its own ids onto themselves, so it keeps seeing the same ids.
bool isolateNetwork() {
  if (geteuid() == 0) return unshare(CLONE_NEWNET) == 0;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  return writeFile("/proc/self/setgroups", "deny") &&
         writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

}  // namespace

[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (!isolateNetwork()) {
    const char msg[] = "run_process: cannot isolate the child's network; not running it\n";
    ssize_t n = write(2, msg, sizeof msg - 1);
    (void)n;
    _exit(126);
  }
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execvpe(a[0], a.data(), e.data());
  _exit(127);
}

bool isRoot() { return geteuid() == 0; }

// The build tree's programs, found from this test binary's own folder (the
// paths are compiled in relative to it, so that the object files read the
// same in every clone and ccache serves them all).
namespace {
std::string besideThisBinary(const char* relative, const std::string& name = "") {
  static const std::string here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // Appended piece by piece: g++ 12 at -O1 (the TSan build) reports a false
  // -Warray-bounds inside the inlined operator+ chain.
  std::string path = here;
  path += '/';
  path += relative;
  if (!name.empty()) {
    path += '/';
    path += name;
  }
  return path;
}
}  // namespace

std::string sitekitBinary() { return besideThisBinary(SITEKIT_BINARY); }
std::string testProgram(const std::string& name) { return besideThisBinary(SITEKIT_TEST_PROGRAMS, name); }

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  ProcessResult r;
  auto env = mergedEnv(opts.env);
  int outFd = -1, errFd = -1, inFd = -1;
  pid_t pid;
  if (opts.pty) {
    int master = -1;
    winsize ws{24, 100, 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) execChild(argv, env);
    outFd = master;
  } else {
    int o[2], e[2], i[2];
    if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0 || pipe2(i, O_CLOEXEC) != 0) return r;
    pid = fork();
    if (pid == 0) {
      dup2(i[0], 0);
      dup2(o[1], 1);
      dup2(e[1], 2);
      execChild(argv, env);
    }
    close(o[1]);
    close(e[1]);
    close(i[0]);
    outFd = o[0];
    errFd = e[0];
    inFd = i[1];
    if (!opts.stdinText.empty()) {
      ssize_t n = write(inFd, opts.stdinText.data(), opts.stdinText.size());
      (void)n;
    }
    close(inFd);
  }

  bool acted = !opts.onOutput;
  size_t nextKey = 0, searchFrom = 0;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  while (outFd >= 0 || errFd >= 0) {
    pollfd p[2];
    int n = 0;
    if (outFd >= 0) p[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) p[n++] = {errFd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(p, static_cast<nfds_t>(n), static_cast<int>(left.count())) <= 0) continue;
    for (int k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(p[k].fd, buf, sizeof buf);
      bool isOut = p[k].fd == outFd;
      if (got <= 0) {
        close(p[k].fd);
        (isOut ? outFd : errFd) = -1;
        continue;
      }
      (isOut ? r.out : r.err).append(buf, static_cast<size_t>(got));
      if (!acted) acted = opts.onOutput(pid, r.out);
      while (isOut && opts.pty && nextKey < opts.keys.size()) {
        auto at = r.out.find(opts.keys[nextKey].first, searchFrom);
        if (at == std::string::npos) break;
        searchFrom = at + opts.keys[nextKey].first.size();
        const std::string& typed = opts.keys[nextKey++].second;
        ssize_t w = write(outFd, typed.data(), typed.size());
        (void)w;
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace sitekit::testing
