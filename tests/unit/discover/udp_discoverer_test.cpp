#include "discover/udp_discoverer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "console/output.h"
#include "discover/onvif_engine.h"
#include "net/multicast.h"
#include "net/xml_tree.h"
#include "support/capture.h"
#include "support/log_capture.h"
#include "support/netns.h"

namespace sitekit::discover {
namespace {

using Clock = std::chrono::steady_clock;
using sitekit::testing::LogCapture;
using sitekit::testing::Netns;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

TEST(UsableInterfaces, KeepsUpMulticastNonLoopbackInOrder) {
  LogCapture logs;
  auto itf = [](int index, const char* name, bool up, bool loopback, bool multicast) {
    net::NetInterface i;
    i.index = index, i.name = name, i.up = up, i.loopback = loopback, i.multicast = multicast;
    return i;
  };
  auto got = usableInterfaces({itf(1, "lo", true, true, true), itf(2, "eth0", true, false, true),
                               itf(3, "tun0", true, false, false), itf(4, "eth1", false, false, true),
                               itf(5, "eth2", true, false, true)});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "eth0");
  EXPECT_EQ(got[1].name, "eth2");
  for (const char* line : {"Checking interface: lo (1)", "Excluding loopback interface: lo (1)",
                           "Excluding non-multicast interface: tun0 (3)",
                           "Excluding down interface: eth1 (4)", "Checking interface: eth2 (5)"}) {
    EXPECT_EQ(logs.count(line), 1) << line;
  }
}

// An engine that records what reaches it. Datagrams that start with "bad"
// are rejected; the others become a raw device of the sender's address.
class FakeEngine : public UdpEngine {
 public:
  struct Call {
    std::string ip;
    std::size_t size;
    std::string zone;
    net::InterfaceRef via;
    bool operator<(const Call& o) const {
      return std::tie(ip, size, zone) < std::tie(o.ip, o.size, o.zone);
    }
    bool operator==(const Call& o) const = default;
  };

  bool failRequests = false;

  Result<std::vector<std::vector<std::uint8_t>>> createSearchRequests() const override {
    if (failRequests) return makeError("cannot encode");
    return std::vector<std::vector<std::uint8_t>>{{'q', '1'}, {'q', '2'}};
  }
  UdpAddr getDestAddrV4() const override { return mdnsMCastAddrV4; }
  std::optional<UdpAddr> getDestAddrV6() const override { return mdnsMCastAddrV6; }
  UdpAddr getSrcAddrV4() const override { return mdnsMCastAddrV4; }
  std::optional<UdpAddr> getSrcAddrV6() const override { return mdnsMCastAddrV6; }
  std::string name() const override { return "fake"; }
  Result<RawDevicePtr> processResponse(const Sender& from,
                                       std::span<const std::uint8_t> data) const override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({from.ip, data.size(), from.zone, from.via});
    }
    if (data.size() >= 3 && std::memcmp(data.data(), "bad", 3) == 0) return makeError("rejected");
    return RawDevicePtr(std::make_unique<BaseRawDevice>(from));
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<Call> calls_;
};

// ip:port as a socket address (an empty ip: the wildcard of family af); an
// IPv6 ip may name its interface after "%".
socklen_t sockAddr(int af, const std::string& ip, std::uint16_t port, sockaddr_storage& ss) {
  ss = {};
  if (af == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET, in->sin_port = htons(port);
    if (!ip.empty()) ::inet_pton(AF_INET, ip.c_str(), &in->sin_addr);
    return sizeof *in;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
  in6->sin6_family = AF_INET6, in6->sin6_port = htons(port);
  std::size_t pct = ip.find('%');
  if (!ip.empty()) ::inet_pton(AF_INET6, ip.substr(0, pct).c_str(), &in6->sin6_addr);
  if (pct != std::string::npos) in6->sin6_scope_id = ::if_nametoindex(ip.c_str() + pct + 1);
  return sizeof *in6;
}

// True when a socket can be bound to port without any reuse option: no
// other socket holds it.
bool portFree(int af, std::uint16_t port) {
  net::Fd fd(::socket(af, SOCK_DGRAM, 0));
  sockaddr_storage ss;
  socklen_t len = sockAddr(af, "", port, ss);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) == 0;
}

// Sends one datagram from local address from (any port) to to:port.
void sendFrom(const std::string& from, const std::string& to, std::uint16_t port,
              const std::string& payload) {
  int af = from.find(':') == std::string::npos ? AF_INET : AF_INET6;
  net::Fd fd(::socket(af, SOCK_DGRAM, 0));
  sockaddr_storage src, dst;
  socklen_t len = sockAddr(af, from, 0, src);
  sockAddr(af, to, port, dst);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), len), 0) << from;
  ASSERT_EQ(::sendto(fd.get(), payload.data(), payload.size(), 0,
                     reinterpret_cast<sockaddr*>(&dst), len),
            static_cast<ssize_t>(payload.size()));
}

// Runs fn inside ns and waits for it.
void within(const Netns& ns, std::function<void()> fn) { ns.thread(std::move(fn)).join(); }

// IPv6 addresses of ns become usable at once: no duplicate address detection.
void noDad(const Netns& ns) {
  within(ns, [] {
    for (const char* conf : {"all", "default"}) {
      std::FILE* f = std::fopen(fmt::format("/proc/sys/net/ipv6/conf/{}/accept_dad", conf).c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs("0", f);
      std::fclose(f);
    }
  });
}

// Two namespaces: "d" where the discoverer runs, with two veth links to "p"
// (the peers), a third link without multicast and a fourth that is down.
class UdpDiscovererNs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    d_ = Netns::create(&why);
    p_ = Netns::create(&why);
    if (!d_ || !p_) GTEST_SKIP() << "no network namespace: " << why;
    console::setColours(false);
    noDad(*d_);
    noDad(*p_);
    const Netns& d = *d_;
    const Netns& p = *p_;
    ASSERT_TRUE(d.link("v0", p, "v0") && d.link("v1", p, "v1"));
    ASSERT_TRUE(d.link("dm", p, "pm") && d.ip({"link", "set", "dm", "multicast", "off"}));
    ASSERT_TRUE(d.ip({"link", "add", "dn", "type", "veth", "peer", "name", "pn", "netns", p.path()}));
    ASSERT_TRUE(d.ip({"addr", "add", "10.77.1.1/24", "dev", "v0"}) &&
                d.ip({"addr", "add", "10.77.2.1/24", "dev", "v1"}) &&
                d.ip({"addr", "add", "fd77:1::1/64", "dev", "v0"}) &&
                d.ip({"addr", "add", "fe80::77:1/64", "dev", "v1"}));
    ASSERT_TRUE(p.ip({"addr", "add", "10.77.1.2/24", "dev", "v0"}) &&
                p.ip({"addr", "add", "10.77.1.3/24", "dev", "v0"}) &&
                p.ip({"addr", "add", "10.77.2.2/24", "dev", "v1"}) &&
                p.ip({"addr", "add", "fd77:1::2/64", "dev", "v0"}) &&
                p.ip({"addr", "add", "fe80::77:2/64", "dev", "v1"}));
  }

  // Runs discover in namespace d on its own task.
  std::thread startDiscover(UdpDiscoverer& disc, RawDeviceQueue& q, Status& st,
                            double& seconds) {
    return d_->thread([&] {
      auto t0 = Clock::now();
      st = disc.discover(q);
      seconds = secondsSince(t0);
    });
  }

  std::optional<Netns> d_, p_;
};

// Counts the datagrams that arrive at a multicast group's port in namespace
// p, with the interface each came in on, when, from where, with what TTL or
// hop limit, and what they held.
class GroupListener {
 public:
  struct Arrival {
    int af;
    int ifIndex;
    double at;
    sockaddr_storage from;
    int ttl;
    std::string payload;
  };

  GroupListener(const Netns& ns, Clock::time_point t0, const UdpAddr& g4 = mdnsMCastAddrV4,
                const UdpAddr& g6 = mdnsMCastAddrV6)
      : t0_(t0) {
    within(ns, [&] {
      auto ifs = getInterfaces({});
      ASSERT_TRUE(ifs.ok());
      auto v4 = net::listenMCastV4(g4.ip, g4.port, *ifs);
      auto v6 = net::listenMCastV6(g6.ip, g6.port, *ifs);
      ASSERT_TRUE(v4.ok() && v6.ok());
      int on = 1;
      ::setsockopt(v4->get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
      ::setsockopt(v6->get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
      ::setsockopt(v4->get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
      ::setsockopt(v6->get(), IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
      v4_ = std::move(*v4);
      v6_ = std::move(*v6);
    });
    thread_ = std::thread([this] { loop(); });
  }
  ~GroupListener() {
    stop_.raise();
    thread_.join();
  }
  std::vector<Arrival> arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }

 private:
  void loop() {
    for (;;) {
      pollfd p[3] = {{stop_.fd(), POLLIN, 0}, {v4_.get(), POLLIN, 0}, {v6_.get(), POLLIN, 0}};
      if (::poll(p, 3, -1) <= 0 || p[0].revents) return;
      for (int k = 1; k < 3; ++k) {
        if (p[k].revents) receive(p[k].fd, k == 1 ? AF_INET : AF_INET6);
      }
    }
  }
  void receive(int fd, int af) {
    char buf[1500];
    alignas(cmsghdr) char control[256];
    iovec iov{buf, sizeof buf};
    sockaddr_storage from{};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) return;
    int ifIndex = 0;
    int ttl = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        ifIndex = info.ipi_ifindex;
      } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        ifIndex = static_cast<int>(info.ipi6_ifindex);
      } else if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                 (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)) {
        std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
      }
    }
    std::lock_guard lock(mu_);
    arrivals_.push_back(
        {af, ifIndex, secondsSince(t0_), from, ttl, std::string(buf, static_cast<std::size_t>(n))});
  }

  Clock::time_point t0_;
  net::Fd v4_, v6_;
  OneShot stop_;
  std::mutex mu_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

TEST_F(UdpDiscovererNs, SearchesAtZeroAndThreeSecondsOnEveryUsableInterface) {
  auto t0 = Clock::now();
  GroupListener listener(*p_, t0);
  LogCapture logs;  // the discoverer's lines only
  UdpDiscoverer disc(std::make_unique<FakeEngine>());
  RawDeviceQueue q(10);
  Status st;
  double seconds = 0;
  startDiscover(disc, q, st, seconds).join();
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_GT(seconds, 4.0);
  EXPECT_LT(seconds, 8.0);

  int v0 = 0, v1 = 0;
  within(*p_, [&] {
    v0 = static_cast<int>(::if_nametoindex("v0"));
    v1 = static_cast<int>(::if_nametoindex("v1"));
  });
  // Two requests per cycle, per family, per link: one cycle at once, one at
  // about 3 s, none after.
  for (int af : {AF_INET, AF_INET6}) {
    for (int itf : {v0, v1}) {
      std::vector<double> at;
      for (const auto& a : listener.arrivals()) {
        if (a.af == af && a.ifIndex == itf) at.push_back(a.at);
      }
      ASSERT_EQ(at.size(), 4u) << "family " << af << " interface " << itf;
      EXPECT_LT(at[1], 1.5);
      EXPECT_GT(at[2], 2.0);
      EXPECT_LT(at[3], 4.5);
    }
  }
  EXPECT_EQ(logs.count("Issuing search requests"), 2);
  EXPECT_EQ(logs.count("Excluding non-multicast interface: dm ("), 1);
  EXPECT_EQ(logs.count("Excluding down interface: dn ("), 1);
  EXPECT_EQ(logs.count("Excluding loopback interface: lo (1)"), 1);
  EXPECT_EQ(logs.count("Search timeout hit. Shutting down..."), 1);
  EXPECT_EQ(logs.count("Closing sockets"), 1);
  within(*d_, [] {
    EXPECT_TRUE(portFree(AF_INET, 5353));
    EXPECT_TRUE(portFree(AF_INET6, 5353));
  });
}

TEST_F(UdpDiscovererNs, FirstDatagramOfEachSenderReachesTheEngine) {
  LogCapture logs;
  auto engine = std::make_unique<FakeEngine>();
  const FakeEngine& fake = *engine;
  UdpDiscoverer disc(std::move(engine));
  RawDeviceQueue q(1);
  Status st;
  double seconds = 0;
  std::thread run = startDiscover(disc, q, st, seconds);
  ASSERT_TRUE(logs.waitFor("Listening for UDP packets", 2));

  within(*p_, [] {
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    sendFrom("10.77.1.2", "10.77.1.1", 5353, "one");
    sendFrom("10.77.1.2", "10.77.1.1", 5353, "two");  // same sender: skipped
    pause();
    sendFrom("10.77.1.3", "10.77.1.1", 5353, "bad");  // rejected, yet seen
    sendFrom("10.77.1.3", "10.77.1.1", 5353, "good");
    pause();
    sendFrom("10.77.2.2", "10.77.2.1", 5353, std::string(9000, 'x'));  // cut; queue full
    pause();
    sendFrom("fd77:1::2", "fd77:1::1", 5353, "six");  // other socket, own seen set
    sendFrom("fe80::77:2%v1", "fe80::77:1%v1", 5353, "seven");  // link-local: its zone
  });
  run.join();
  ASSERT_TRUE(st.ok()) << st.error().text();

  auto calls = fake.calls();
  std::sort(calls.begin(), calls.end());
  // The zone and the arrival interface name the discoverer's own interface
  // that the datagram came in on.
  net::InterfaceRef v0{0, "v0"}, v1{0, "v1"};
  within(*d_, [&] {
    v0.index = static_cast<int>(::if_nametoindex("v0"));
    v1.index = static_cast<int>(::if_nametoindex("v1"));
  });
  EXPECT_EQ(calls, (std::vector<FakeEngine::Call>{{"10.77.1.2", 3, "", v0},
                                                  {"10.77.1.3", 3, "", v0},
                                                  {"10.77.2.2", 8192, "", v1},
                                                  {"fd77:1::2", 3, "", v0},
                                                  {"fe80::77:2", 5, "v1", v1}}));
  EXPECT_EQ(logs.count("Skipping already discovered device"), 2);
  EXPECT_EQ(logs.count("Error processing response from 10.77.1.3: rejected"), 1);
  EXPECT_EQ(logs.count("Channel full. Ignoring device: 10.77.2.2"), 1);
  EXPECT_EQ(logs.count("Channel full. Ignoring device: fd77:1::2"), 1);
  EXPECT_EQ(logs.count("Channel full. Ignoring device: fe80::77:2"), 1);
  auto first = q.tryPop();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->getIP(), "10.77.1.2");
}

// A ProbeMatches answer for endpoint, with one XAddr.
std::string probeMatch(const std::string& endpoint, const std::string& types,
                       const std::string& xaddr) {
  return fmt::format(
      R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope")"
      R"( xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing")"
      R"( xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery")"
      R"( xmlns:tdn="http://www.onvif.org/ver10/network/wsdl"><e:Body><d:ProbeMatches><d:ProbeMatch>)"
      R"(<w:EndpointReference><w:Address>{}</w:Address></w:EndpointReference>)"
      R"(<d:Types>{}</d:Types><d:XAddrs>{}</d:XAddrs></d:ProbeMatch></d:ProbeMatches>)"
      R"(</e:Body></e:Envelope>)",
      endpoint, types, xaddr);
}

// Sends payload to the address of a, from a socket bound to from:port.
void answer(const GroupListener::Arrival& a, const std::string& from, std::uint16_t port,
            const std::string& payload) {
  net::Fd fd(::socket(a.af, SOCK_DGRAM, 0));
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_storage src;
  socklen_t len = sockAddr(a.af, from, port, src);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), len), 0) << from;
  ASSERT_EQ(::sendto(fd.get(), payload.data(), payload.size(), 0,
                     reinterpret_cast<const sockaddr*>(&a.from), len),
            static_cast<ssize_t>(payload.size()));
}

TEST_F(UdpDiscovererNs, OnvifProbesEachTypeTwiceAndTakesAnswersFromAnyPort) {
  auto t0 = Clock::now();
  GroupListener listener(*p_, t0, wsdMCastAddrV4, wsdMCastAddrV6);
  LogCapture logs;
  SearchedNetworks nets;
  within(*d_, [&] { nets = searchedNetworks({}); });
  UdpDiscoverer disc(std::make_unique<OnvifUDPEngine>(std::move(nets)));
  RawDeviceQueue q(10);
  Status st;
  double seconds = 0;
  std::thread run = startDiscover(disc, q, st, seconds);

  int v0 = 0;
  within(*p_, [&] { v0 = static_cast<int>(::if_nametoindex("v0")); });
  auto firstOn = [&](int af) -> std::optional<GroupListener::Arrival> {
    for (const auto& a : listener.arrivals()) {
      if (a.af == af && a.ifIndex == v0) return a;
    }
    return std::nullopt;
  };
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while ((!firstOn(AF_INET) || !firstOn(AF_INET6)) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto a4 = firstOn(AF_INET);
  auto a6 = firstOn(AF_INET6);
  ASSERT_TRUE(a4 && a6);
  const std::string nvt = "tdn:NetworkVideoTransmitter";
  within(*p_, [&] {
    // One device, heard over both families: from an ephemeral port and from
    // 3702. Another host answers as a non-camera WS-Discovery responder.
    answer(*a4, "10.77.1.2", 0, probeMatch("urn:uuid:cafe", nvt, "http://10.77.1.2:8000/onvif/ds"));
    answer(*a6, "fd77:1::2", 3702,
           probeMatch("urn:uuid:cafe", nvt, "http://10.77.1.2:8000/onvif/ds"));
    answer(*a4, "10.77.1.3", 3702, probeMatch("urn:uuid:pc", "tdn:Computer", "http://10.77.1.3/"));
  });
  run.join();
  ASSERT_TRUE(st.ok()) << st.error().text();

  // Per family and link: a Probe for each type in each of the two cycles,
  // every one with a MessageID of its own, none beyond the link.
  for (int af : {AF_INET, AF_INET6}) {
    std::multiset<std::string> types;
    std::set<std::string> ids;
    for (const auto& a : listener.arrivals()) {
      if (a.af != af || a.ifIndex != v0) continue;
      EXPECT_EQ(a.ttl, 1);
      auto doc = net::parseXmlTree(a.payload);
      ASSERT_TRUE(doc.ok()) << doc.error().text();
      const auto* t = doc->find({{"http://www.w3.org/2003/05/soap-envelope", "Body"},
                                 {"http://schemas.xmlsoap.org/ws/2005/04/discovery", "Probe"},
                                 {"http://schemas.xmlsoap.org/ws/2005/04/discovery", "Types"}});
      const auto* id =
          doc->find({{"http://www.w3.org/2003/05/soap-envelope", "Header"},
                     {"http://schemas.xmlsoap.org/ws/2004/08/addressing", "MessageID"}});
      ASSERT_TRUE(t && id);
      auto qn = t->expand(t->text);
      ASSERT_TRUE(qn);
      types.insert(std::string(qn->ns) + " " + std::string(qn->local));
      ids.insert(id->text);
      EXPECT_TRUE(id->text.starts_with("urn:uuid:")) << id->text;
    }
    EXPECT_EQ(types, (std::multiset<std::string>{
                         "http://www.onvif.org/ver10/device/wsdl Device",
                         "http://www.onvif.org/ver10/device/wsdl Device",
                         "http://www.onvif.org/ver10/network/wsdl NetworkVideoTransmitter",
                         "http://www.onvif.org/ver10/network/wsdl NetworkVideoTransmitter"}))
        << "family " << af;
    EXPECT_EQ(ids.size(), 4U);
  }
  std::vector<RawDevicePtr> rds;
  while (auto rd = q.tryPop()) rds.push_back(std::move(*rd));
  ASSERT_EQ(rds.size(), 2U);
  EXPECT_EQ(logs.count("Error processing response from 10.77.1.3: not an ONVIF device"), 1);
  // The IPv6 answer would only ask 10.77.1.2, which answered for itself.
  rds = onePerIdentity(std::move(rds));
  ASSERT_EQ(rds.size(), 1U);
  const auto* od = dynamic_cast<const RawOnvifDevice*>(rds[0].get());
  ASSERT_NE(od, nullptr);
  EXPECT_EQ(od->ip, "10.77.1.2");
  EXPECT_EQ(od->serviceURL, "http://10.77.1.2:8000/onvif/ds");
}

TEST_F(UdpDiscovererNs, AbortEndsTheSearchAtOnceButDiscoverWaitsForItsTimer) {
  LogCapture logs;
  UdpDiscoverer disc(std::make_unique<FakeEngine>());
  disc.abort();  // nothing runs: does nothing
  EXPECT_EQ(logs.count("Closing sockets"), 0);

  RawDeviceQueue q(10);
  Status st;
  double seconds = 0;
  std::thread run = startDiscover(disc, q, st, seconds);
  ASSERT_TRUE(logs.waitFor("Listening for UDP packets", 2));

  RawDeviceQueue other(10);
  Status second = disc.discover(other);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "already initialized");

  std::thread aborter([&] { disc.abort(); });  // from any task
  aborter.join();
  // The tasks let go of the sockets at once: both ports are free again.
  within(*d_, [] {
    auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!(portFree(AF_INET, 5353) && portFree(AF_INET6, 5353)) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(portFree(AF_INET, 5353));
    EXPECT_TRUE(portFree(AF_INET6, 5353));
  });
  disc.abort();  // a second abort does nothing
  run.join();
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_GT(seconds, 4.0);
  EXPECT_LT(seconds, 8.0);
  EXPECT_EQ(logs.count("Closing sockets"), 1);
  EXPECT_EQ(logs.count("Search timeout hit. Shutting down..."), 1);
  disc.abort();  // after the time-out too
  EXPECT_EQ(logs.count("Closing sockets"), 1);
}

TEST_F(UdpDiscovererNs, FailedSearchRequestsEndTheListenersBeforeReturning) {
  auto engine = std::make_unique<FakeEngine>();
  engine->failRequests = true;
  UdpDiscoverer disc(std::move(engine));
  RawDeviceQueue q(10);
  Status st;
  double seconds = 0;
  startDiscover(disc, q, st, seconds).join();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "cannot encode");
  EXPECT_LT(seconds, 2.0);
  within(*d_, [] { EXPECT_TRUE(portFree(AF_INET, 5353)); });
}

TEST(UdpDiscovererNoMulticast, FailsToJoinAndSaysSo) {
  SITEKIT_NETNS_OR_SKIP(empty);  // loopback alone
  console::setColours(false);
  sitekit::testing::StdoutCapture out;
  UdpDiscoverer disc(std::make_unique<FakeEngine>());
  RawDeviceQueue q(10);
  Status st;
  within(empty, [&] { st = disc.discover(q); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "failed to join V4 group address 224.0.0.251:5353 on any interface");
  EXPECT_EQ(out.text(), "Error setting up V4 socket");
  within(empty, [] { EXPECT_TRUE(portFree(AF_INET, 5353)); });
}

}  // namespace
}  // namespace sitekit::discover
