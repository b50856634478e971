#pragma once
// Network namespaces for tests that must not touch the machine's network
// (broadcasts, privileged ports). A namespace here has no name: it lives as
// long as this object holds it, and the kernel removes it however the test
// process ends, so nothing is ever left behind.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/fd.h"

namespace sitekit::testing {

class Netns {
 public:
  // A fresh namespace with loopback up; nullopt when the process may not
  // create one (not root), with the reason in why.
  static std::optional<Netns> create(std::string* why = nullptr);

  // Runs ip with args inside the namespace; true on exit status 0.
  bool ip(const std::vector<std::string>& args) const;
  // A path naming the namespace, for ip's "netns" argument.
  std::string path() const;
  // A thread that enters the namespace, then runs fn.
  std::thread thread(std::function<void()> fn) const;
  // Waits until dev is up with carrier (the kernel turns a new veth link's
  // carrier on a moment after "ip link set up"; packets sent before are
  // dropped); false when that does not happen within limit.
  bool waitRunning(const std::string& dev,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Links this namespace to other by a veth pair, dev here and otherDev
  // there, both up with carrier.
  bool link(const std::string& dev, const Netns& other, const std::string& otherDev) const;

 private:
  explicit Netns(net::Fd fd) : fd_(std::move(fd)) {}
  net::Fd fd_;
};

}  // namespace sitekit::testing

// Skips the test when no namespace can be made; otherwise declares ns.
#define SITEKIT_NETNS_OR_SKIP(ns)                                   \
  std::string ns##_why;                                             \
  auto ns##_opt = ::sitekit::testing::Netns::create(&ns##_why);     \
  if (!ns##_opt) GTEST_SKIP() << "no network namespace: " << ns##_why; \
  const ::sitekit::testing::Netns& ns = *ns##_opt
