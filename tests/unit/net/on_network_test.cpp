#include "net/on_network.h"

#include <gtest/gtest.h>

namespace sitekit::net {
namespace {

// A laptop on a store LAN (eth0), with a VPN that was never searched (wg0).
const std::vector<NetInterface> kIfs = {
    {1, "lo", "", true, true, false, false, true, {{"127.0.0.1", 8}, {"::1", 128}}},
    {2, "eth0", "", true, false, true, true, true,
     {{"192.168.1.10", 24}, {"fd00:1::10", 64}, {"fe80::10", 64}}},
    {3, "wg0", "", true, false, false, false, true, {{"10.8.0.2", 8}}},
    {4, "eth1", "", true, false, true, true, true, {{"169.254.7.7", 16}, {"192.168.1.99", 32}}},
};

TEST(InInterfaceNetwork, OnlyTheArrivalInterfacesNetworksAndNeverOurOwnAddress) {
  const InterfaceRef eth0{2, "eth0"}, wg0{3, "wg0"}, eth1{4, "eth1"}, gone{9, "eth9"};
  struct Case {
    const char* ip;
    const char* zone;
    InterfaceRef via;
    bool want;
  } cases[] = {
      {"192.168.1.50", "", eth0, true},
      {"192.168.1.0", "", eth0, true},     // the prefix decides, nothing else
      {"192.168.2.50", "", eth0, false},
      {"10.20.30.40", "", eth0, false},    // on the VPN's network, not the answer's
      {"10.20.30.40", "", wg0, true},
      {"192.168.1.10", "", eth0, false},   // the laptop itself
      {"192.168.1.99", "", eth0, false},   // the laptop's address on another interface
      {"10.8.0.2", "", wg0, false},
      {"fd00:1::50", "", eth0, true},
      {"fd00:2::50", "", eth0, false},
      {"::ffff:192.168.1.50", "", eth0, false},  // a mapped address is IPv6 text
      {"fe80::50", "eth0", eth0, true},
      {"fe80::50", "2", eth0, true},       // the zone as the interface's index
      {"fe80::50", "", eth0, false},       // no zone: no telling which link
      {"fe80::50", "eth1", eth0, false},
      {"fe80::10", "eth0", eth0, false},   // the laptop's own link-local address
      {"169.254.9.9", "", eth1, true},
      {"169.254.9.9", "", eth0, false},
      {"192.168.1.50", "", gone, false},   // an interface that is no more
      {"192.168.1.50", "", InterfaceRef{}, false},
      {"not an address", "", eth0, false},
      {"192.168.1.50%eth0", "", eth0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inInterfaceNetwork(c.ip, c.zone, c.via, kIfs), c.want)
        << c.ip << "%" << c.zone << " via " << c.via.name;
  }
}

}  // namespace
}  // namespace sitekit::net
