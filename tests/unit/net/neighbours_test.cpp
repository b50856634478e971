#include "net/neighbours.h"

#include <gtest/gtest.h>

#include "discover/macs.h"

namespace sitekit::net {
namespace {

TEST(Eui64, MacFromLinkLocalAddressesOnly) {
  struct Case {
    const char* ip;
    std::optional<std::string> mac;
  } cases[] = {
      {"fe80::baa4:4fff:fe1a:21", "b8:a4:4f:1a:00:21"},    // U/L bit flipped back: ba -> b8
      {"fe80::5b:ff:fe00:4", "02:5b:00:00:00:04"},         // a locally administered MAC
      {"fe80::202:d1ff:fea3:41", "00:02:d1:a3:00:41"},
      {"fe80::1", std::nullopt},                           // no ff:fe in the middle
      {"fe80::1:baa4:4fff:fe1a:21", std::nullopt},         // not the /64 link-local prefix
      {"2001:db8::baa4:4fff:fe1a:21", std::nullopt},       // global: may be any identifier
      {"10.23.0.21", std::nullopt},
      {"fe80::baa4:4fff:fe1a:21%eth0", std::nullopt},      // texts never carry a zone
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(macFromLinkLocal(c.ip), c.mac) << c.ip;
}

TEST(Eui64, TableFirstThenOtherAddressesThenLinkLocal) {
  using model::Device;
  std::vector<Device> ds(4);
  ds[0].ip = "10.23.0.21";
  ds[1].ip = "fe80::baa4:4fff:fe1a:21";  // table holds it under its IPv4 address
  ds[1].otherIPs = {"10.23.0.22"};
  ds[2].ip = "fe80::202:d1ff:fea3:41";  // not in the table
  ds[3].ip = "10.23.0.99";
  ds[3].mac = "00:11:22:33:44:55";  // already known: kept
  std::vector<Neighbour> table = {{"10.23.0.21", "b8:a4:4f:1a:00:21"},
                                  {"10.23.0.22", "ac:cc:8e:5e:00:22"},
                                  {"10.23.0.99", "02:00:00:00:00:99"}};
  discover::attachMacs(ds, table);
  EXPECT_EQ(ds[0].mac, "b8:a4:4f:1a:00:21");
  EXPECT_EQ(ds[1].mac, "ac:cc:8e:5e:00:22");
  EXPECT_EQ(ds[2].mac, "00:02:d1:a3:00:41");
  EXPECT_EQ(ds[3].mac, "00:11:22:33:44:55");
}

}  // namespace
}  // namespace sitekit::net

namespace sitekit::discover {
namespace {

TEST(FoldPlainHosts, PingAnswersJoinTheDeviceWithTheirAddress) {
  auto rec = [](std::string ip, std::string vendor, std::string serial, std::vector<std::string> by) {
    Device d;
    d.ip = std::move(ip);
    d.vendor = std::move(vendor);
    d.serial = std::move(serial);
    d.foundBy = std::move(by);
    return d;
  };
  std::vector<Device> ds = {
      rec("10.0.0.21", "", "", {"ping"}),
      rec("fe80::1", "Axis", "S21", {"dnssd"}),
      rec("10.0.0.44", "", "", {"ping"}),
      rec("10.0.0.44", "", "MR44", {"upnp"}),  // no vendor, but more than an address
      rec("10.0.0.60", "", "", {"ping"}),
  };
  ds[1].otherIPs = {"10.0.0.21"};
  foldPlainHosts(ds);
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(ds[0].serial, "S21");
  EXPECT_EQ(ds[0].foundBy, (std::vector<std::string>{"dnssd", "ping"}));
  EXPECT_EQ(ds[0].ip, "fe80::1");  // fields already set stay
  EXPECT_EQ(ds[1].serial, "MR44");
  EXPECT_EQ(ds[1].foundBy, (std::vector<std::string>{"upnp", "ping"}));
  EXPECT_EQ(ds[2].ip, "10.0.0.60");
}

}  // namespace
}  // namespace sitekit::discover
