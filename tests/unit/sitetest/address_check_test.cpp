#include "sitetest/address_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "net/default_route.h"
#include "sitetest/conflict_probe.h"
#include "support/netns.h"

namespace sitekit::sitetest {
namespace {

using namespace std::chrono_literals;
using Clock = ConflictProbe::Clock;
using State = ConflictProbe::State;

const net::Mac laptop = {0x02, 0, 0, 0, 0, 0x10};
const net::Mac other = {0x02, 0x77, 0, 0, 0x99, 0x41};
const net::IPv4Bytes addr = {10, 23, 0, 10};

TEST(ConflictProbe, ThreeProbesThenAnnounceWait) {
  ConflictProbe p(addr, laptop, 0s, rfc5227::PROBE_MIN);
  Clock::time_point t{};
  p.start(t);
  EXPECT_EQ(p.state(), State::PROBE_WAIT);
  std::vector<Clock::duration> probes;
  while (!p.finished()) {
    t = p.nextTimer();
    if (p.timer(t)) probes.push_back(t - Clock::time_point{});
  }
  EXPECT_EQ(p.state(), State::FREE);
  EXPECT_EQ(probes, (std::vector<Clock::duration>{0s, 1s, 2s}));
  EXPECT_EQ(t - Clock::time_point{}, Clock::duration(4s)) << "ANNOUNCE_WAIT after the last probe";
}

TEST(ConflictProbe, WhatTellsTheAddressIsInUse) {
  struct Case {
    const char* name;
    net::ArpPacket packet;
    State after;
  };
  const Case cases[] = {
      {"a reply defending it", {net::arpReply, other, addr, laptop, {}}, State::IN_USE},
      {"a request from it", {net::arpRequest, other, addr, {}, {10, 23, 0, 1}}, State::IN_USE},
      {"our own frame", {net::arpRequest, laptop, addr, {}, {10, 23, 0, 1}}, State::PROBING},
      {"another host's probe for it", {net::arpRequest, other, {}, {}, addr}, State::PROBING},
      {"another address", {net::arpReply, other, {10, 23, 0, 11}, laptop, addr}, State::PROBING},
  };
  for (const auto& c : cases) {
    ConflictProbe p(addr, laptop, 0s, 1s);
    p.start(Clock::time_point{});
    ASSERT_TRUE(p.timer(p.nextTimer()));
    p.packet(c.packet);
    EXPECT_EQ(p.state(), c.after) << c.name;
    if (c.after == State::IN_USE) {
      EXPECT_EQ(p.holder(), other) << c.name;
    }
  }
}

TEST(DefaultRoute, ProcNetRoute) {
  const std::string text =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0017000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0100170A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  auto r = net::parseProcRoute(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ifName, "eth0");
  EXPECT_EQ(r->gateway, (net::IPv4Bytes{10, 23, 0, 1}));
  EXPECT_FALSE(net::parseProcRoute(text.substr(0, text.rfind("eth0"))));
  EXPECT_FALSE(net::parseProcRoute("Iface\tDestination\n"));
}

void within(const testing::Netns& ns, std::function<void()> fn) { ns.thread(std::move(fn)).join(); }

// The laptop in ns "l" with 10.9.0.10/24 on "lv"; a peer in "p" on "pv"
// holding peerAddr (its kernel defends it and answers ARP for it).
Finding probeWithPeer(const std::string& peerAddr, bool gateway) {
  std::string why;
  auto l = testing::Netns::create(&why);
  auto p = testing::Netns::create(&why);
  if (!l || !p) return Finding{Verdict::ok, "skip: " + why, {}};
  EXPECT_TRUE(l->ip({"link", "add", "lv", "type", "veth", "peer", "name", "pv", "netns", p->path()}));
  EXPECT_TRUE(l->ip({"addr", "add", "10.9.0.10/24", "dev", "lv"}));
  EXPECT_TRUE(p->ip({"addr", "add", peerAddr + "/24", "dev", "pv"}));
  EXPECT_TRUE(l->ip({"link", "set", "lv", "up"}) && p->ip({"link", "set", "pv", "up"}));
  EXPECT_TRUE(l->waitRunning("lv") && p->waitRunning("pv"));
  Finding f;
  within(*l, [&] {
    auto dev = net::openArpDevice("lv", net::ArpFilter::repliesAndRequests);
    ASSERT_TRUE(dev) << dev.error().text();
    net::ArpSocket s(std::move(*dev));
    AddressProbeInputs in{&s, {10, 9, 0, 10}, std::nullopt, [](const std::string&) { return "Maker B"; }};
    if (gateway) in.gateway = net::IPv4Bytes{10, 9, 0, 1};
    f = probeAddress(in);
  });
  return f;
}

TEST(AddressCheck, AgainstARealHost) {
  struct Case {
    const char* name;
    std::string peer;
    bool gateway;
    Verdict verdict;
    std::string reason;
  };
  const Case cases[] = {
      {"free, the gateway answers", "10.9.0.1", true, Verdict::ok, ""},
      {"taken", "10.9.0.10", true, Verdict::fail, "10.9.0.10 is in use by "},
      {"free, no gateway", "10.9.0.1", false, Verdict::warn, "no gateway answers"},
      {"free, the gateway silent", "10.9.0.2", true, Verdict::warn, "no gateway answers"},
  };
  for (const auto& c : cases) {
    auto t0 = Clock::now();
    Finding f = probeWithPeer(c.peer, c.gateway);
    if (f.reason.rfind("skip: ", 0) == 0) GTEST_SKIP() << f.reason;
    EXPECT_EQ(f.verdict, c.verdict) << c.name << ": " << f.reason;
    EXPECT_EQ(f.reason.rfind(c.reason, 0), 0u) << c.name << ": " << f.reason;
    if (c.verdict == Verdict::fail) {
      EXPECT_NE(f.reason.find(" (Maker B)"), std::string::npos);
    }
    EXPECT_LE(Clock::now() - t0, 4500ms + 2s) << c.name << " (namespace set-up included)";
  }
}

}  // namespace
}  // namespace sitekit::sitetest
