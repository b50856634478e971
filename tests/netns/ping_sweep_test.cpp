// The ping sweep against real kernels. This binary only runs inside the
// network namespaces that ping_netns.sh builds: it sweeps whatever network
// it finds itself on, so it must never run anywhere else. The script
// describes each namespace's network in SKPING_* variables.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "discover/collect.h"
#include "discover/ping_discoverer.h"
#include "net/icmp.h"
#include "net/socket.h"
#include "report/table.h"
#include "support/capture.h"

namespace sitekit::discover {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

std::set<std::string> envSet(const char* name) {
  std::set<std::string> out;
  std::istringstream in(env(name));
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// Every log line, with the moment it was written.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.push_back({Clock::now(), std::string(l)});
    });
  }
  ~LogCapture() { log::setSink(nullptr); }

  // The text after prefix on each line that holds it, up to the next space.
  std::vector<std::string> values(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : snapshot()) {
      auto at = l.text.find(prefix);
      if (at == std::string::npos) continue;
      std::string rest = l.text.substr(at + prefix.size());
      out.push_back(rest.substr(0, rest.find(' ')));
    }
    return out;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& l : snapshot()) n += l.text.find(text) != std::string::npos;
    return n;
  }
  // When each line holding text was written.
  std::vector<Clock::time_point> times(const std::string& text) const {
    std::vector<Clock::time_point> out;
    for (const auto& l : snapshot()) {
      if (l.text.find(text) != std::string::npos) out.push_back(l.at);
    }
    return out;
  }
  // Waits (up to 10 s) for a line holding text; when it was written.
  Clock::time_point waitFor(const std::string& text) const {
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
      auto t = times(text);
      if (!t.empty()) return t.front();
      std::this_thread::sleep_for(milliseconds(5));
    }
    ADD_FAILURE() << "never logged: " << text;
    return Clock::now();
  }
  std::string all() const {
    std::string s;
    for (const auto& l : snapshot()) s += l.text;
    return s;
  }

 private:
  struct Line {
    Clock::time_point at;
    std::string text;
  };
  std::vector<Line> snapshot() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

// The addresses queued; each raw device must name the interface its reply
// arrived on, as the system names it.
std::vector<std::string> drain(RawDeviceQueue& q) {
  std::vector<std::string> out;
  while (auto rd = q.tryPop()) {
    out.push_back((*rd)->getIP());
    net::InterfaceRef via = (*rd)->arrivedOn();
    char name[IF_NAMESIZE + 1] = {};
    EXPECT_GT(via.index, 0) << out.back();
    EXPECT_NE(::if_indextoname(static_cast<unsigned>(via.index), name), nullptr) << out.back();
    EXPECT_EQ(via.name, name) << out.back();
  }
  return out;
}

// Raw sockets open in this namespace (this process is alone in it).
int rawSockets() {
  std::ifstream f("/proc/net/raw");
  int lines = 0;
  for (std::string l; std::getline(f, l);) ++lines;
  return std::max(0, lines - 1);
}

// Pipes this process holds open (both ends count).
int openPipes() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) ++n;
  }
  return n;
}

bool waitForNoRawSocket(milliseconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end;) {
    if (rawSockets() == 0) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return rawSockets() == 0;
}

std::uint32_t numeric(const std::string& ip) {
  in_addr a{};
  EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
  return ntohl(a.s_addr);
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// How many requests the sweep sent to each address, from its log.
std::map<std::string, int> requestsPerAddress(const LogCapture& logs) {
  std::map<std::string, int> out;
  for (const auto& ip : logs.values("Pinging address: ")) ++out[ip];
  return out;
}

Device identity(const RawDevice& rd) {
  return Device{rd.getIP(), {}, "", "", ""};
}

// Refuses to go on unless this process runs in the namespace that
// ping_netns.sh made for it (SKPING_NETNS, under /run/netns).
class InOwnNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = env("SKPING_NETNS");
    ASSERT_EQ(name.rfind("skping", 0), 0u) << "run through ping_netns.sh only";
    struct stat mine {
    }, theirs{};
    ASSERT_EQ(::stat("/proc/self/ns/net", &mine), 0);
    ASSERT_EQ(::stat(("/run/netns/" + name).c_str(), &theirs), 0);
    ASSERT_TRUE(mine.st_ino == theirs.st_ino && mine.st_dev == theirs.st_dev)
        << "not inside network namespace " << name;
  }
};

const std::string warning = "\rNetwork too large. Limiting pings to 2048 IPs.\n";

using Sweep = InOwnNamespace;
using Replies = InOwnNamespace;
using Abort = InOwnNamespace;
using NoRoute = InOwnNamespace;
using Unprivileged = InOwnNamespace;
using Link = InOwnNamespace;
using Pacing = InOwnNamespace;

// The moments (kernel time stamps, in ns) at which ICMP echo requests leave
// through interface ifname, read by a packet socket on a task of its own
// until stop() (Linux packet sockets: this binary only runs on Linux).
class WireWatch {
 public:
  explicit WireWatch(const char* ifname) {
    // Outgoing frames reach only sockets of every protocol (ETH_P_ALL).
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(::if_nametoindex(ifname));
    ok_ = fd_ >= 0 && at.sll_ifindex != 0 &&
          ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    if (ok_) task_ = std::thread([this] { run(); });
  }
  ~WireWatch() {
    stop();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  void stop() {
    stopping_ = true;
    if (task_.joinable()) task_.join();
  }
  const std::vector<std::int64_t>& sent() const { return sent_; }  // after stop()

 private:
  void run() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      std::uint8_t buf[128];
      char ctl[CMSG_SPACE(sizeof(timespec))];
      iovec iov{buf, sizeof buf};
      sockaddr_ll from{};
      msghdr m{};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = ctl;
      m.msg_controllen = sizeof ctl;
      ssize_t n = ::recvmsg(fd_, &m, 0);
      if (n < static_cast<ssize_t>(sizeof(iphdr)) + 1 || from.sll_pkttype != PACKET_OUTGOING ||
          from.sll_protocol != htons(ETH_P_IP)) {
        continue;
      }
      const auto* ip = reinterpret_cast<const iphdr*>(buf);
      std::size_t ihl = static_cast<std::size_t>(ip->ihl) * 4;
      if (ip->protocol != IPPROTO_ICMP || static_cast<std::size_t>(n) <= ihl || buf[ihl] != 8) continue;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
          timespec ts{};
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          sent_.push_back(std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec);
        }
      }
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::thread task_;
  std::vector<std::int64_t> sent_;
};

// The most requests within any half-open window of the given length.
std::size_t busiestWindow(const std::vector<std::int64_t>& sorted, std::int64_t ns) {
  std::size_t most = 0;
  for (std::size_t i = 0, j = 0; j < sorted.size(); ++j) {
    while (sorted[j] - sorted[i] >= ns) ++i;
    most = std::max(most, j - i + 1);
  }
  return most;
}

// The whole sweep of the namespace's network; every topology runs it.
TEST_F(Sweep, PingsTheNetworkAndFindsEveryLiveAddressOnce) {
  LogCapture logs;
  testing::StdoutCapture out;
  const int pipes = openPipes();
  PingDiscoverer p;
  p.abort();  // before any sweep: nothing happens
  RawDeviceQueue q(rawDeviceQueueSize);
  Status st = p.discover(q);
  ASSERT_TRUE(st.ok()) << st.error().text() << "\n" << logs.all();
  auto queued = logs.waitFor("Pinging " + env("SKPING_COUNT") + " IPs");
  double lasted = seconds(Clock::now() - queued);
  EXPECT_GE(lasted, 4.9);
  EXPECT_LT(lasted, 9.0);

  std::vector<std::string> found = drain(q);
  std::set<std::string> foundSet(found.begin(), found.end());
  EXPECT_EQ(found.size(), foundSet.size()) << "an address offered twice";
  EXPECT_EQ(foundSet, envSet("SKPING_LIVE"));
  for (const auto& dead : envSet("SKPING_DEAD")) EXPECT_EQ(foundSet.count(dead), 0u) << dead;

  // Every address once; a silent one again, up to pingMaxRequests in all;
  // one that answered never again.
  std::map<std::string, int> requests = requestsPerAddress(logs);
  ASSERT_EQ(requests.size(), std::stoul(env("SKPING_COUNT")));
  std::uint32_t lo = numeric(env("SKPING_FIRST")), hi = numeric(env("SKPING_LAST"));
  for (const auto& [ip, n] : requests) {
    EXPECT_TRUE(numeric(ip) >= lo && numeric(ip) <= hi) << ip;
    EXPECT_LE(n, pingMaxRequests) << ip;
  }
  EXPECT_EQ(requests.count(env("SKPING_FIRST")), 1u);
  EXPECT_EQ(requests.count(env("SKPING_LAST")), 1u);
  for (const auto& ip : envSet("SKPING_LIVE")) EXPECT_EQ(requests[ip], 1) << ip;
  for (const auto& ip : envSet("SKPING_DEAD")) {
    if (requests.count(ip) != 0) {
      EXPECT_GE(requests[ip], 2) << ip << " was not asked again";
    }
  }

  // Only the broadcast address (and, where the kernel treats it so, the
  // network address) may refuse a request; that is a warning, no more.
  for (const auto& ip : logs.values("Error sending ping for ")) {
    EXPECT_EQ(envSet("SKPING_SEND_MAY_FAIL").count(ip.substr(0, ip.size() - 1)), 1u) << ip;
  }
  EXPECT_EQ(logs.count("Using default IP address: " + env("SKPING_SELF")), 1);
  EXPECT_EQ(logs.count("Error creating fake UDP connection: "),
            std::stoi(env("SKPING_UDP_ERRORS")));
  EXPECT_EQ(out.text(), env("SKPING_WARN") == "1" ? warning : "");
  EXPECT_EQ(logs.count("Search timeout hit. Shutting down..."), 1);
  EXPECT_EQ(logs.count("Closing socket"), 1);
  EXPECT_EQ(rawSockets(), 0) << "the socket outlived discover";
  EXPECT_EQ(openPipes(), pipes) << "the sweep's signals outlived discover";
  p.abort();  // after the time-out: nothing happens
  EXPECT_EQ(logs.count("Closing socket"), 1);
}

// The sweep's pacing on the wire: 40 senders, each waiting 50 ms before
// each request, so never more than 800 requests in a second and never more
// than 40 in 50 ms; and all 40 at work (the first 40 requests leave
// together, 50 ms after the start).
TEST_F(Pacing, AtMost800RequestsASecondFromFortySenders) {
  WireWatch wire("va");
  ASSERT_TRUE(wire.ok()) << "packet socket on va";
  LogCapture logs;
  PingDiscoverer p;
  RawDeviceQueue q(rawDeviceQueueSize);
  ASSERT_TRUE(p.discover(q).ok());
  wire.stop();
  std::vector<std::int64_t> sent = wire.sent();
  std::sort(sent.begin(), sent.end());
  ASSERT_GT(sent.size(), 1600u) << "a sweep long enough to show its rate";
  constexpr std::int64_t ms = 1000000;
  EXPECT_LE(busiestWindow(sent, 1000 * ms), 800u);
  EXPECT_LE(busiestWindow(sent, 50 * ms), 40u);
  EXPECT_EQ(busiestWindow(sent, 50 * ms), 40u);
}

// Replies that the sweep did not ask for, from outside its network: echo
// replies to another program's pings (twice from one address) count once;
// a destination-unreachable message is logged by name and ignored.
TEST_F(Replies, ForeignEchoRepliesCountOnceAndUnreachableIsIgnored) {
  LogCapture logs;
  PingDiscoverer p;
  RawDeviceQueue q(rawDeviceQueueSize);
  std::thread sweep([&] { ASSERT_TRUE(p.discover(q).ok()); });
  logs.waitFor("Pinging 256 IPs");
  {
    auto other = net::openSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_TRUE(other.ok()) << other.error().text();
    auto request = net::marshalEcho({net::icmpEchoRequest, 4242, 77, {}});
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, env("SKPING_OUTSIDE_LIVE").c_str(), &to.sin_addr);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(::sendto(other->get(), request->data(), request->size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                8);
    }
    // A closed UDP port: the peer answers with port unreachable.
    auto udp = net::openSocket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_TRUE(udp.ok());
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, env("SKPING_OUTSIDE_CLOSED").c_str(), &to.sin_addr);
    ASSERT_EQ(::sendto(udp->get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              1);
    logs.waitFor("of type: destination unreachable");
  }
  sweep.join();
  std::vector<std::string> found = drain(q);
  EXPECT_EQ(std::count(found.begin(), found.end(), env("SKPING_OUTSIDE_LIVE")), 1);
  EXPECT_EQ(std::count(found.begin(), found.end(), env("SKPING_OUTSIDE_CLOSED")), 0);
  EXPECT_EQ(logs.count("Processing ICMP echo reply from: " + env("SKPING_OUTSIDE_LIVE")), 2);
  EXPECT_EQ(logs.count("Skipping already discovered device"), 1);
  EXPECT_EQ(logs.count("Ignoring ICMP reply from " + env("SKPING_OUTSIDE_CLOSED") +
                       " of type: destination unreachable"),
            1);
}

TEST_F(Abort, DuringSweepEndsTasksAtOnceButDiscoverLastsTheSearchTime) {
  LogCapture logs;
  PingDiscoverer p;
  RawDeviceQueue q(rawDeviceQueueSize);
  Clock::time_point returned;
  std::thread sweep([&] {
    EXPECT_TRUE(p.discover(q).ok());
    returned = Clock::now();
  });
  // Right after queueing: about 40 of the 256 requests are on their way.
  auto queued = logs.waitFor("Pinging 256 IPs");
  EXPECT_EQ(rawSockets(), 1);

  RawDeviceQueue q2(10);
  Status again = p.discover(q2);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "already initialized");

  auto aborted = Clock::now();
  p.abort();
  // The socket closes only once every task has let go of it.
  EXPECT_TRUE(waitForNoRawSocket(milliseconds(500))) << "tasks still running after abort";
  double closedAfter = seconds(Clock::now() - aborted);
  EXPECT_LT(closedAfter, 0.5);
  int pingedAtClose = logs.count("Pinging address: ");
  EXPECT_LT(pingedAtClose, 256) << "abort came after the last request";
  p.abort();  // a second abort does nothing

  sweep.join();
  EXPECT_GE(seconds(returned - queued), 4.9);
  EXPECT_LT(seconds(returned - queued), 9.0);
  EXPECT_EQ(logs.count("Pinging address: "), pingedAtClose);
  EXPECT_EQ(logs.count("Closing socket"), 1);
  EXPECT_EQ(logs.count("Search timeout hit. Shutting down..."), 1);
}

// A sweep started after an abort, while the aborted one still waits for its
// time-out, runs its own full search time.
TEST_F(Abort, NewSweepAfterAbortKeepsItsOwnTimeout) {
  LogCapture logs;
  PingDiscoverer p;
  RawDeviceQueue q1(rawDeviceQueueSize), q2(rawDeviceQueueSize);
  std::thread first([&] { EXPECT_TRUE(p.discover(q1).ok()); });
  logs.waitFor("Pinging 256 IPs");
  p.abort();
  ASSERT_TRUE(waitForNoRawSocket(milliseconds(500)));
  std::this_thread::sleep_for(milliseconds(1000));
  std::thread second([&] { EXPECT_TRUE(p.discover(q2).ok()); });
  for (auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
    if (logs.times("Pinging 256 IPs").size() == 2) break;
    std::this_thread::sleep_for(milliseconds(5));
  }
  auto queued = logs.times("Pinging 256 IPs");
  ASSERT_EQ(queued.size(), 2u);
  first.join();
  second.join();
  auto closes = logs.times("Closing socket");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_GE(seconds(closes[1] - queued[1]), 4.9) << "the first sweep's time-out stopped the second";
  EXPECT_EQ(drain(q2).size(), envSet("SKPING_LIVE").size());
}

// Every address of the network is live, behind a link that loses frames
// (ping_netns.sh sets the loss): at least SKPING_MIN_FOUND of them are
// found, each once, and no address gets more than SKPING_MOST_REQUESTS
// requests (one when nothing is lost: nobody is asked again).
TEST_F(Link, FindsTheLiveAddressesAskingEachNoMoreThanAllowed) {
  LogCapture logs;
  PingDiscoverer p;
  RawDeviceQueue q(rawDeviceQueueSize);
  ASSERT_TRUE(p.discover(q).ok()) << logs.all();
  std::vector<std::string> found = drain(q);
  std::set<std::string> foundSet(found.begin(), found.end());
  EXPECT_EQ(found.size(), foundSet.size()) << "an address offered twice";
  EXPECT_GE(found.size(), std::stoul(env("SKPING_MIN_FOUND")));

  std::map<std::string, int> requests = requestsPerAddress(logs);
  EXPECT_EQ(requests.size(), std::stoul(env("SKPING_COUNT")));
  int most = std::stoi(env("SKPING_MOST_REQUESTS")), total = 0;
  for (const auto& [ip, n] : requests) {
    EXPECT_LE(n, most) << ip;
    total += n;
  }
  std::cout << "found " << found.size() << " of " << requests.size() << " with " << total
            << " requests\n";
}

TEST_F(NoRoute, BothFakeConnectionsFailAndTheRunSaysWhy) {
  LogCapture logs;
  PingDiscoverer p;
  RawDeviceQueue q(10);
  auto start = Clock::now();
  Status st = p.discover(q);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "failed to get default IP");
  EXPECT_LT(seconds(Clock::now() - start), 2.0);
  EXPECT_EQ(logs.count("Error creating fake UDP connection: "), 2) << logs.all();
  EXPECT_EQ(logs.count("Closing socket"), 1);
  EXPECT_EQ(rawSockets(), 0);

  testing::StdoutCapture out;
  console::setColours(false);
  report::printDevices(collectDevices({&p}, identity));
  EXPECT_NE(out.text().find("Failed to start discovery engine ping: failed to get default IP\n"),
            std::string::npos)
      << out.text();
}

// Run as an unprivileged user: the raw socket can't be opened. Opened ahead
// of the run (as the discover command does before it gives up root), it
// fails silently then, and the sweep says so when it starts, the same way.
TEST_F(Unprivileged, SocketErrorIsPrintedAndTheRunsMessageFollowsOnTheSameLine) {
  ASSERT_NE(::geteuid(), 0u) << "run this one as an unprivileged user";
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "opened ahead" : "opened by the sweep");
    LogCapture logs;
    testing::StdoutCapture out;
    console::setColours(false);
    PingDiscoverer p;
    if (ahead) {
      p.openSockets(SocketLife::nextSearch);
      EXPECT_EQ(out.text(), "");
      EXPECT_EQ(logs.all(), "");
    }
    report::printDevices(collectDevices({&p}, identity));
    EXPECT_NE(out.text().find("Error setting up socketFailed to start discovery engine ping: "),
              std::string::npos)
        << out.text();
    EXPECT_NE(logs.all().find("ERRO"), std::string::npos);
    EXPECT_NE(logs.all().find("Operation not permitted"), std::string::npos) << logs.all();
    EXPECT_EQ(logs.count("Closing socket"), 0);
    p.abort();
  }
}

}  // namespace
}  // namespace sitekit::discover
