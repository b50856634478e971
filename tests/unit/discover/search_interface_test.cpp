#include "discover/search_interface.h"

#include <gtest/gtest.h>

namespace sitekit::discover {
namespace {

net::NetInterface itf(std::string name, bool up, bool loopback, std::vector<net::IfAddress> addrs) {
  net::NetInterface i;
  i.name = std::move(name);
  i.up = up;
  i.loopback = loopback;
  i.multicast = !loopback;
  i.addresses = std::move(addrs);
  return i;
}

TEST(SearchInterface, ChecksTheInterfaceAndNamesTheOnesThatWouldDo) {
  std::vector<net::NetInterface> ifs = {
      itf("lo", true, true, {{"127.0.0.1", 8}}),
      itf("eth0", true, false, {{"fe80::1", 64}, {"10.23.0.10", 24}}),
      itf("wlan0", true, false, {{"10.77.0.10", 24}}),
      itf("eth1", false, false, {{"10.9.0.10", 24}}),
      itf("tun0", true, false, {{"fe80::2", 64}}),
  };
  ifs.back().multicast = true;
  auto ok = checkSearchInterface("eth0", ifs);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(firstIPv4(*ok)->ip, "10.23.0.10");
  EXPECT_EQ(firstIPv4(*ok)->prefixLen, 24);

  struct Case {
    std::string name, error;
  };
  const std::string would = " (interfaces that would do: eth0, wlan0)";
  const Case cases[] = {
      {"eth9", "no interface named \"eth9\"" + would},
      {"eth1", "interface \"eth1\" is down" + would},
      {"lo", "interface \"lo\" is the loopback interface" + would},
      {"tun0", "interface \"tun0\" has no IPv4 address" + would},
  };
  for (const auto& c : cases) {
    auto r = checkSearchInterface(c.name, ifs);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error);
  }
  ifs[2].multicast = false;
  EXPECT_EQ(checkSearchInterface("wlan0", ifs).error().text(),
            "interface \"wlan0\" does not support multicast (interfaces that would do: eth0)");
  EXPECT_EQ(checkSearchInterface("x", {}).error().text(),
            "no interface named \"x\" (no interface would do)");
}

}  // namespace
}  // namespace sitekit::discover

#include "discover/network_marks.h"

namespace sitekit::discover {
namespace {

// A row is off the network when its primary address is IPv4, not
// link-local, and outside every searched interface's networks.
TEST(OnNetwork, MarksPrimaryAddressesOutsideTheSearchedNetworks) {
  net::NetInterface lan;
  lan.name = "eth0";
  lan.index = 2;
  lan.addresses = {{"10.23.0.10", 24}, {"fe80::1", 64}};
  net::NetInterface office;
  office.name = "eth1";
  office.index = 3;
  office.addresses = {{"10.77.0.10", 24}};
  const std::pair<const char*, bool> cases[] = {
      {"10.23.0.64", true},    {"10.77.0.5", true},     {"192.168.1.64", false},
      {"10.23.1.64", false},   {"169.254.3.4", true},   {"fe80::5", true},
      {"2001:db8::5", true},   {"", true},              {"10.23.0.10", true},
  };
  for (const auto& [ip, on] : cases) {
    std::vector<Device> ds(1);
    ds[0].ip = ip;
    markOnNetwork(ds, {lan, office});
    EXPECT_EQ(ds[0].onNetwork, on) << ip;
  }
}

}  // namespace
}  // namespace sitekit::discover
