#include "discover/ping_targets.h"

#include <gtest/gtest.h>

namespace sitekit::discover {
namespace {

TEST(IncrementIP, CarriesAndWraps) {
  struct Case {
    IPv4 in, want;
  };
  const Case cases[] = {
      {{10, 0, 0, 1}, {10, 0, 0, 2}},
      {{10, 0, 0, 255}, {10, 0, 1, 0}},
      {{10, 255, 255, 255}, {11, 0, 0, 0}},
      {{255, 255, 255, 255}, {0, 0, 0, 0}},
  };
  for (auto c : cases) {
    incrementIP(c.in);
    EXPECT_EQ(ipv4Text(c.in), ipv4Text(c.want));
  }
}

TEST(GetAllIPs, ListsTheNetworkUpToTheLimit) {
  struct Case {
    const char* name;
    IPv4Net net;
    int maxIPs;
    std::size_t count;
    const char* first;
    const char* last;
    bool truncated;
  };
  const Case cases[] = {
      {"/24", {{10, 1, 2, 0}, {255, 255, 255, 0}}, 2048, 256, "10.1.2.0", "10.1.2.255", false},
      {"/21: exactly the limit",
       {{10, 1, 8, 0}, {255, 255, 248, 0}},
       2048,
       2048,
       "10.1.8.0",
       "10.1.15.255",
       false},
      {"/21, one over the limit",
       {{10, 1, 8, 0}, {255, 255, 248, 0}},
       2047,
       2047,
       "10.1.8.0",
       "10.1.15.254",
       true},
      {"/20: lower 2048",
       {{10, 1, 16, 0}, {255, 255, 240, 0}},
       2048,
       2048,
       "10.1.16.0",
       "10.1.23.255",
       true},
      {"/20, no limit",
       {{10, 1, 16, 0}, {255, 255, 240, 0}},
       0,
       4096,
       "10.1.16.0",
       "10.1.31.255",
       false},
      {"negative limit",
       {{10, 1, 16, 0}, {255, 255, 240, 0}},
       -1,
       4096,
       "10.1.16.0",
       "10.1.31.255",
       false},
      {"link-local /16",
       {{169, 254, 0, 0}, {255, 255, 0, 0}},
       2048,
       2048,
       "169.254.0.0",
       "169.254.7.255",
       true},
      {"/31", {{10, 9, 9, 8}, {255, 255, 255, 254}}, 2048, 2, "10.9.9.8", "10.9.9.9", false},
      {"/32", {{10, 9, 9, 9}, {255, 255, 255, 255}}, 2048, 1, "10.9.9.9", "10.9.9.9", false},
      {"top /32 ends at the wrap",
       {{255, 255, 255, 255}, {255, 255, 255, 255}},
       0,
       1,
       "255.255.255.255",
       "255.255.255.255",
       false},
      {"top /24",
       {{255, 255, 255, 0}, {255, 255, 255, 0}},
       0,
       256,
       "255.255.255.0",
       "255.255.255.255",
       false},
      {"/0", {{0, 0, 0, 0}, {0, 0, 0, 0}}, 2048, 2048, "0.0.0.0", "0.0.7.255", true},
  };
  for (const auto& c : cases) {
    IPList got = getAllIPs(c.net, c.maxIPs);
    ASSERT_EQ(got.ips.size(), c.count) << c.name;
    EXPECT_EQ(ipv4Text(got.ips.front()), c.first) << c.name;
    EXPECT_EQ(ipv4Text(got.ips.back()), c.last) << c.name;
    EXPECT_EQ(got.truncated, c.truncated) << c.name;
  }
}

TEST(GetAllIPs, AscendingWithoutGaps) {
  IPList got = getAllIPs({{10, 1, 8, 0}, {255, 255, 248, 0}}, 2048);
  IPv4 want{10, 1, 8, 0};
  for (const IPv4& ip : got.ips) {
    ASSERT_EQ(ip, want);
    incrementIP(want);
  }
}

// Only reads the interface list; nothing is sent.
TEST(GetNetwork, FindsTheInterfaceNetworkWithHostBitsCleared) {
  auto lo = getNetwork({127, 0, 0, 1});
  ASSERT_TRUE(lo.has_value()) << "no loopback address?";
  EXPECT_EQ(ipv4Text(lo->ip), "127.0.0.0");
  EXPECT_EQ(ipv4Text(lo->mask), "255.0.0.0");
  EXPECT_FALSE(getNetwork({203, 0, 113, 254}).has_value());
}

}  // namespace
}  // namespace sitekit::discover
