/*
 * Makes unnamed Linux network namespaces, each held by a descriptor, and runs work inside them.
 * create() yields the descriptor; ip() enters it in a forked child and thread() in a new thread,
 * so the caller's own namespace does not change. The link methods are built on these two.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sitekit::testing {
namespace {

const char* ipPath() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "ip";
}

}  // namespace

std::optional<Netns> Netns::create(std::string* why) {
  auto fail = [&](std::string text) -> std::optional<Netns> {
    if (why != nullptr) *why = std::move(text);
    return std::nullopt;
  };
  if (::geteuid() != 0) return fail("not root");
  // unshare() moves only the calling thread, so a short-lived thread makes
  // the namespace and hands back a descriptor that keeps it alive.
  int fd = -1;
  // errno belongs to each thread, so the reason is carried out in a variable.
  int err = 0;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      err = errno;
      return;
    }
    // thread-self matters here: /proc/self would give the main thread's namespace, which unshare
    // left alone.
    fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) err = errno;
  });
  t.join();
  if (fd < 0) return fail(std::strerror(err));
  Netns ns{net::Fd(fd)};
  if (!ns.ip({"link", "set", "lo", "up"})) return fail("ip link set lo up failed");
  return ns;
}

// Names this process's descriptor, so another process can open it, but only while this object
// lives.
std::string Netns::path() const { return fmt::format("/proc/{}/fd/{}", ::getpid(), fd_.get()); }

bool Netns::ip(const std::vector<std::string>& args) const {
  // Everything the child needs is prepared before fork: between fork and
  // exec it makes system calls only.
  std::vector<char*> argv;
  const char* prog = ipPath();
  argv.push_back(const_cast<char*>(prog));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setns(fd_.get(), CLONE_NEWNET) != 0) ::_exit(126);
    ::execv(prog, argv.data());
    ::_exit(127);
  }
  int status = 0;
  // Without the retry, an interrupted wait would leave status at 0, which reads as success.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::thread Netns::thread(std::function<void()> fn) const {
  // Only the descriptor's number is copied, so this object must stay alive until the new thread
  // has entered.
  int fd = fd_.get();
  return std::thread([fd, fn = std::move(fn)] {
    // A thread that cannot enter must not run fn in the machine's namespace.
    if (::setns(fd, CLONE_NEWNET) != 0) std::abort();
    fn();
  });
}

}  // namespace sitekit::testing

namespace sitekit::testing {

bool Netns::waitRunning(const std::string& dev, std::chrono::milliseconds limit) const {
  bool running = false;
  std::thread t = thread([&] {
    // A socket belongs to the namespace it is made in, so it is opened on this thread for dev to
    // be looked up there.
    net::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    auto until = std::chrono::steady_clock::now() + limit;
    do {
      ifreq req{};
      // req starts zeroed and its last byte is not written, so the name stays terminated.
      std::strncpy(req.ifr_name, dev.c_str(), IFNAMSIZ - 1);
      if (::ioctl(s.get(), SIOCGIFFLAGS, &req) == 0 &&
          (req.ifr_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING)) {
        running = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
  });
  t.join();
  return running;
}

bool Netns::link(const std::string& dev, const Netns& other, const std::string& otherDev) const {
  // The peer is created directly in the other namespace. Both ends are set up before either wait,
  // because a veth end has carrier only once its peer is up too.
  return ip({"link", "add", dev, "type", "veth", "peer", "name", otherDev, "netns", other.path()}) &&
         ip({"link", "set", dev, "up"}) && other.ip({"link", "set", otherDev, "up"}) &&
         waitRunning(dev) && other.waitRunning(otherDev);
}

}  // namespace sitekit::testing
