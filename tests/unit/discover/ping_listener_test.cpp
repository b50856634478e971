#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "discover/ping_discoverer.h"
#include "net/icmp.h"

namespace sitekit::discover {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A packet as a raw socket hands it over: a 20-byte IPv4 header, then ICMP.
Bytes received(Bytes icmp) {
  Bytes p(20, 0);
  p[0] = 0x45;
  p[9] = 1;
  p.insert(p.end(), icmp.begin(), icmp.end());
  return p;
}

Bytes echoReply(std::uint16_t id) {
  return received(*net::marshalEcho({net::icmpEchoReply, id, 1, {}}));
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  void TearDown() override { log::setSink(nullptr); }
  int logged(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> drain(RawDeviceQueue& q) {
    std::vector<std::string> ips;
    while (auto rd = q.tryPop()) ips.push_back((*rd)->getIP());
    return ips;
  }

  std::vector<std::string> lines;
  std::set<std::string> seen;
};

TEST_F(ListenerTest, EchoRepliesBecomeOneDeviceEachWhateverTheirIdentifier) {
  RawDeviceQueue q(10);
  processIcmpPacket({"10.0.0.5"}, echoReply(0x1111), seen, q);
  processIcmpPacket({"10.0.0.5"}, echoReply(0x1111), seen, q);      // duplicate
  processIcmpPacket({"198.51.100.7"}, echoReply(0x2222), seen, q);  // another program's, elsewhere
  EXPECT_EQ(drain(q), (std::vector<std::string>{"10.0.0.5", "198.51.100.7"}));
  EXPECT_EQ(logged("Processing ICMP echo reply from: 10.0.0.5"), 2);
  EXPECT_EQ(logged("Skipping already discovered device"), 1);
}

TEST_F(ListenerTest, OtherMessagesAreIgnoredWithTheirTypeName) {
  RawDeviceQueue q(10);
  processIcmpPacket({"10.0.0.6"}, received({3, 1, 0, 0, 0, 0, 0, 0}), seen, q);
  processIcmpPacket({"10.0.0.7"}, received(*net::marshalEcho({net::icmpEchoRequest, 1, 1, {}})), seen,
                    q);
  processIcmpPacket({"10.0.0.8"}, received({0, 0, 0, 0, 0, 0}), seen, q);  // reply of 6 bytes
  processIcmpPacket({"10.0.0.9"}, Bytes(12, 0x45), seen, q);               // no whole IPv4 header
  EXPECT_TRUE(drain(q).empty());
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(logged("Ignoring ICMP reply from 10.0.0.6 of type: destination unreachable"), 1);
  EXPECT_EQ(logged("Ignoring ICMP reply from 10.0.0.7 of type: echo"), 1);
  EXPECT_EQ(logged("Processing ICMP echo reply"), 0);
}

TEST_F(ListenerTest, FullQueueDropsTheDeviceButRemembersIt) {
  RawDeviceQueue q(1);
  processIcmpPacket({"10.0.0.1"}, echoReply(1), seen, q);
  processIcmpPacket({"10.0.0.2"}, echoReply(1), seen, q);
  processIcmpPacket({"10.0.0.2"}, echoReply(1), seen, q);
  EXPECT_EQ(drain(q), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(logged("Channel full. Ignoring device: 10.0.0.2"), 1);
  EXPECT_EQ(logged("Skipping already discovered device"), 1);
}

TEST(PingDiscoverer, NameAndAbortWithoutSweep) {
  std::vector<std::string> lines;
  log::setSink([&](std::string_view l) { lines.emplace_back(l); });
  PingDiscoverer p;
  EXPECT_EQ(p.name(), "ping");
  p.abort();
  p.abort();
  log::setSink(nullptr);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace sitekit::discover
