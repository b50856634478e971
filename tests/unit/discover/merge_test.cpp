#include "discover/merge.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sitekit::discover {
namespace {

Device at(std::string ip) {
  Device d;
  d.ip = std::move(ip);
  return d;
}

std::vector<std::string> ips(const std::vector<Device>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.ip);
  return out;
}

TEST(Merge, BySerialElseAddress) {
  std::map<std::string, Device> m;
  mergeDeviceInfo({"10.0.0.5", {}, "Axis", "", "S1"}, m);           // DNS-SD
  mergeDeviceInfo({"10.0.0.6", {"10.0.0.7"}, "Other", "M1", "S1"}, m);  // UPnP, same serial
  mergeDeviceInfo({"10.0.0.9", {}, "", "", ""}, m);
  mergeDeviceInfo({"10.0.0.9", {}, "Xovis", "", ""}, m);
  mergeDeviceInfo({"10.0.0.5", {}, "", "", ""}, m);  // serial-less: never joins S1
  ASSERT_EQ(m.size(), 3u);
  const Device& s1 = m.at("S1");
  EXPECT_EQ(s1.ip, "10.0.0.5");
  EXPECT_EQ(s1.vendor, "Axis");  // set fields never change
  EXPECT_EQ(s1.model, "M1");     // empty fields are filled
  EXPECT_EQ(s1.otherIPs, std::vector<std::string>{"10.0.0.7"});
  EXPECT_EQ(m.at("10.0.0.9").vendor, "Xovis");
  EXPECT_EQ(m.at("10.0.0.5").serial, "");
}

TEST(Merge, RoutableAddressesFirstEachGroupInItsOrder) {
  std::vector<Device> ds;
  for (const char* ip : {"fe80::5b:ff:fe00:5", "10.0.0.6", "", "169.254.9.9", "2001:db8::7",
                         "10.0.0.5", "fe80::1", "not-an-address"}) {
    ds.push_back(at(ip));
  }
  routableFirst(ds);
  EXPECT_EQ(ips(ds), (std::vector<std::string>{"10.0.0.6", "2001:db8::7", "10.0.0.5",
                                               "not-an-address", "fe80::5b:ff:fe00:5", "",
                                               "169.254.9.9", "fe80::1"}));
}

// A camera answering DNS-SD over IPv4 and IPv6 gives two records with its
// serial number; whichever a worker finished first, the row shows the
// routable address. The link-local one is kept where it is the only one.
TEST(Merge, CameraOverBothFamiliesGetsItsRoutableAddress) {
  const Device v6{"fe80::5b:ff:fe00:5", {}, "Axis", "M3106-L Mk II", "ACCC8E5E0022"};
  const Device v4{"10.23.0.22", {"192.168.0.90"}, "Axis", "M3106-L Mk II", "ACCC8E5E0022"};
  const Device v6only{"fe80::5b:ff:fe00:7", {}, "Axis", "P1455-LE", "B8A44F1A0023"};
  const Device ping = at("10.23.0.23");
  std::vector<Device> ds = {v6, v4, v6only, ping};
  std::sort(ds.begin(), ds.end(), [](const Device& a, const Device& b) { return a.ip < b.ip; });
  do {
    std::vector<Device> merged = mergeDevices(ds);
    ASSERT_EQ(merged.size(), 3u);
    auto bySerial = [&](const std::string& s) {
      return *std::find_if(merged.begin(), merged.end(),
                           [&](const Device& d) { return d.getID() == s; });
    };
    Device cam = bySerial("ACCC8E5E0022");
    EXPECT_EQ(cam.ip, "10.23.0.22");
    EXPECT_EQ(cam.otherIPs, std::vector<std::string>{"192.168.0.90"});
    EXPECT_EQ(bySerial("B8A44F1A0023").ip, "fe80::5b:ff:fe00:7");
    EXPECT_EQ(bySerial("10.23.0.23").vendor, "");
  } while (std::next_permutation(ds.begin(), ds.end(), [](const Device& a, const Device& b) {
    return a.ip < b.ip;
  }));
}

TEST(Merge, FirstRoutableRecordStillWins) {
  // The order among records of one kind is the workers': the merge rule
  // itself is unchanged.
  std::vector<Device> merged = mergeDevices({{"fe80::1", {}, "Axis", "", "S1"},
                                             {"10.0.0.6", {"10.0.0.7"}, "Other", "M1", "S1"},
                                             {"10.0.0.5", {}, "Axis", "M2", "S1"}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].ip, "10.0.0.6");
  EXPECT_EQ(merged[0].vendor, "Other");
  EXPECT_EQ(merged[0].model, "M1");
}

}  // namespace
}  // namespace sitekit::discover
