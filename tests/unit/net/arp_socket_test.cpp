// The packet socket against real peers: the kernel of another namespace
// answers ARP as any host does.
#include "net/arp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "support/netns.h"

namespace sitekit::net {
namespace {

using testing::Netns;
using namespace std::chrono_literals;

void within(const Netns& ns, std::function<void()> fn) { ns.thread(std::move(fn)).join(); }

// Every ARP packet that arrives on s within wait.
std::vector<ArpPacket> collect(const ArpSocket& s, std::chrono::milliseconds wait) {
  std::vector<ArpPacket> all;
  auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    auto got = s.receive(-1, 50ms);
    if (!got) {
      ADD_FAILURE() << got.error().text();
      break;
    }
    all.insert(all.end(), got->begin(), got->end());
  }
  return all;
}

TEST(ArpSocket, AsksAndHearsThroughTheKernelFilter) {
#if !defined(__linux__)
  GTEST_SKIP() << "the form under test is Linux's";
#endif
  SITEKIT_NETNS_OR_SKIP(a);
  SITEKIT_NETNS_OR_SKIP(b);
  ASSERT_TRUE(a.ip({"link", "add", "va", "type", "veth", "peer", "name", "vb", "netns", b.path()}));
  ASSERT_TRUE(a.ip({"addr", "add", "10.9.0.1/24", "dev", "va"}));
  ASSERT_TRUE(b.ip({"addr", "add", "10.9.0.2/24", "dev", "vb"}));
  ASSERT_TRUE(a.ip({"link", "set", "va", "up"}) && b.ip({"link", "set", "vb", "up"}));
  ASSERT_TRUE(a.waitRunning("va") && b.waitRunning("vb"));

  std::optional<ArpSocket> replies, both, peer;
  within(a, [&] {
    auto r = openArpDevice("va", ArpFilter::replies);
    ASSERT_TRUE(r) << r.error().text();
    replies.emplace(std::move(*r));
    auto q = openArpDevice("va", ArpFilter::repliesAndRequests);
    ASSERT_TRUE(q) << q.error().text();
    both.emplace(std::move(*q));
  });
  within(b, [&] {
    auto p = openArpDevice("vb", ArpFilter::replies);
    ASSERT_TRUE(p) << p.error().text();
    peer.emplace(std::move(*p));
  });
  ASSERT_TRUE(replies && both && peer);

  // b's kernel answers a's request with b's MAC.
  ASSERT_TRUE(replies->send(arpRequestFrame(replies->mac(), {10, 9, 0, 1}, {10, 9, 0, 2})));
  auto got = collect(*replies, 300ms);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].op, arpReply);
  EXPECT_EQ(got[0].senderMac, peer->mac());
  EXPECT_EQ(got[0].senderIP, (IPv4Bytes{10, 9, 0, 2}));
  // The request itself, which a sent, reached no socket of a.
  auto heard = collect(*both, 100ms);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].op, arpReply);

  // A probe from b for a's address: a's kernel defends it with a reply to
  // b; a's sockets see the probe only where requests pass.
  ASSERT_TRUE(peer->send(arpProbeFrame(peer->mac(), {10, 9, 0, 1})));
  heard = collect(*both, 300ms);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].op, arpRequest);
  EXPECT_EQ(heard[0].senderIP, IPv4Bytes{});
  EXPECT_EQ(collect(*replies, 50ms).size(), 0u);
  auto defended = collect(*peer, 300ms);
  ASSERT_EQ(defended.size(), 1u);
  EXPECT_EQ(defended[0].senderMac, replies->mac());
}

}  // namespace
}  // namespace sitekit::net
