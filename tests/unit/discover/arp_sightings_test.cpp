#include "discover/arp_sightings.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace sitekit::discover {
namespace {

IPv4 at(int host) { return {10, 23, 0, static_cast<std::uint8_t>(host)}; }

const std::string router = "02:00:00:00:00:01";
const std::string pc = "02:00:00:00:00:0a";
const std::string sensorA = "02:77:00:00:00:29";
const std::string sensorB = "02:77:00:00:99:41";

std::string found(const SweepFindings& f) {
  std::string out;
  for (const auto& h : f.hosts) {
    out += fmt::format("{}[{}] ", h.ip[3], fmt::join(h.macs, ","));
  }
  return out;
}

TEST(ArpSightings, HostsConflictsAndProxies) {
  ArpSightings s;
  // A router answering for every address it routes, ICMP only from itself
  // and the hosts that are really there.
  for (int h = 1; h < 60; ++h) s.heard(at(h), router);
  s.heard(at(20), pc);        // a PC that drops pings
  s.heard(at(41), sensorA);   // two sensors on one address
  s.heard(at(41), sensorB);
  s.heard(at(41), sensorA);   // heard again: nothing new
  s.heard(at(70), pc);        // the PC answers for a second address
  SweepFindings f = s.conclude({at(1), at(30), at(41)});
  ASSERT_EQ(f.proxies.size(), 1u);
  EXPECT_EQ(f.proxies[0].mac, router);
  EXPECT_EQ(f.proxies[0].addresses, 59u);
  // The proxy's answers find nothing; its own address answers ICMP.
  EXPECT_EQ(found(f),
            "1[] 20[02:00:00:00:00:0a] 30[] 41[02:77:00:00:00:29,02:77:00:00:99:41] "
            "70[02:00:00:00:00:0a] ");
}

TEST(ArpSightings, ManyAddressesThatAnswerPingAreNoProxy) {
  ArpSightings s;
  std::set<IPv4> icmp;
  for (int h = 1; h <= 12; ++h) {
    s.heard(at(h), router);
    if (h <= 7) icmp.insert(at(h));  // more than half answer ICMP
  }
  SweepFindings f = s.conclude(icmp);
  EXPECT_TRUE(f.proxies.empty());
  EXPECT_EQ(f.hosts.size(), 12u);

  ArpSightings few;
  for (int h = 1; h <= static_cast<int>(plausibleAddressesPerMac); ++h) few.heard(at(h), router);
  EXPECT_TRUE(few.conclude({}).proxies.empty()) << "as many as one host may hold";
  few.heard(at(100), router);
  EXPECT_EQ(few.conclude({}).proxies.size(), 1u);
  EXPECT_TRUE(few.conclude({}).hosts.empty());
}

}  // namespace
}  // namespace sitekit::discover
