#include "discover/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace sitekit::discover {
namespace {

Device rec(std::string ip, std::vector<std::string> others, std::string vendor, std::string model,
           std::string serial, std::string step = "") {
  Device d{std::move(ip), std::move(others), std::move(vendor), std::move(model),
           std::move(serial)};
  d.identifiedBy = std::move(step);
  return d;
}

auto fields(const Device& d) {
  return std::tie(d.ip, d.otherIPs, d.vendor, d.model, d.serial, d.foundBy, d.identifiedBy, d.mac,
                  d.macVendor, d.firmware, d.hardwareId);
}

// Every order of ds (records of one device) merges into one record, the same
// each time; it is returned.
Device mergedInEveryOrder(std::vector<Device> ds) {
  std::vector<std::size_t> order(ds.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::optional<Device> first;
  do {
    std::vector<Device> in;
    for (std::size_t i : order) in.push_back(ds[i]);
    std::vector<Device> out = mergeDevices(in);
    EXPECT_EQ(out.size(), 1u) << ds[0].describe();
    if (out.size() != 1) return {};
    if (!first) {
      first = out[0];
    } else {
      EXPECT_TRUE(fields(out[0]) == fields(*first))
          << out[0].describe() << " vs " << first->describe();
    }
  } while (std::next_permutation(order.begin(), order.end()));
  return *first;
}

// Pairs of records of one device, as the workers may finish them in either
// order: the merged row keeps every address, takes the better primary and
// is the same either way.
TEST(Merge, RecordPairsGiveTheSameRowInEitherOrder) {
  using IPs = std::vector<std::string>;
  struct Case {
    const char* what;
    Device a, b;
    std::string ip;
    IPs others;
    std::string vendor, model;
  };
  const Case cases[] = {
      {"a camera over IPv6 and IPv4",
       rec("fe80::5b:ff:fe00:5", {}, "Axis", "M3106-L Mk II", "ACCC8E5E0022", "axis"),
       rec("10.23.0.22", {}, "Axis", "M3106-L Mk II", "ACCC8E5E0022", "axis"), "10.23.0.22",
       IPs{"fe80::5b:ff:fe00:5"}, "Axis", "M3106-L Mk II"},
      {"two IPv4 addresses: the lower one, by number",
       rec("10.23.0.122", {}, "Axis", "P1375", "S1", "axis"),
       rec("10.23.0.22", {}, "Axis", "P1375", "S1", "axis"), "10.23.0.22", IPs{"10.23.0.122"},
       "Axis", "P1375"},
      {"routable IPv6 before any link-local one",
       rec("169.254.9.9", {}, "Xovis", "PC2S", "X1", "xovis"),
       rec("2001:db8::7", {"fe80::7"}, "Xovis", "PC2S", "X1", "xovis"), "2001:db8::7",
       IPs{"169.254.9.9", "fe80::7"}, "Xovis", "PC2S"},
      {"advertised addresses joined, each once",
       rec("10.0.0.6", {"10.0.0.7"}, "Axis", "M1", "S1", "axis"),
       rec("10.0.0.5", {"169.254.1.1", "10.0.0.7"}, "Axis", "M1", "S1", "axis"), "10.0.0.5",
       IPs{"10.0.0.6", "10.0.0.7", "169.254.1.1"}, "Axis", "M1"},
      {"a vendor probe's fields before the default identification's",
       rec("10.0.0.5", {}, "AXIS", "AXIS P1375", "S1", "default"),
       rec("fe80::1", {}, "Axis", "P1375", "S1", "axis"), "10.0.0.5", IPs{"fe80::1"}, "Axis",
       "P1375"},
      {"else the record with the better primary address",
       rec("10.0.0.6", {}, "Larkfield", "LA-10", "L1", "default"),
       rec("10.0.0.5", {}, "Larkfield", "LA-11", "L1", "default"), "10.0.0.5", IPs{"10.0.0.6"},
       "Larkfield", "LA-11"},
      {"empty fields filled, without a serial number by address",
       rec("10.0.0.9", {}, "", "", "", "default"), rec("10.0.0.9", {}, "Xovis", "", "", "default"),
       "10.0.0.9", IPs{}, "Xovis", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device m = mergedInEveryOrder({c.a, c.b});
    EXPECT_EQ(m.ip, c.ip);
    EXPECT_EQ(m.otherIPs, c.others);
    EXPECT_EQ(m.vendor, c.vendor);
    EXPECT_EQ(m.model, c.model);
  }
}

TEST(Merge, ThreeRecordsOfACameraInEveryOrder) {
  Device m = mergedInEveryOrder(
      {rec("fe80::5b:ff:fe00:5", {}, "Axis", "M3106-L Mk II", "ACCC8E5E0022", "axis"),
       rec("10.23.0.22", {"192.168.0.90"}, "Axis", "M3106-L Mk II", "ACCC8E5E0022", "axis"),
       rec("10.23.0.122", {}, "AXIS", "", "ACCC8E5E0022", "default")});
  EXPECT_EQ(m.ip, "10.23.0.22");
  EXPECT_EQ(m.otherIPs,
            (std::vector<std::string>{"10.23.0.122", "192.168.0.90", "fe80::5b:ff:fe00:5"}));
  EXPECT_EQ(m.vendor, "Axis");
}

// A camera that a vendor probe identifies and that also answers ONVIF: the
// probe's names, with the firmware and hardware that only ONVIF told.
TEST(Merge, OnvifRecordJoinsTheProbesRow) {
  Device onvif = rec("10.23.0.22", {"fe80::5b:ff:fe00:5"}, "AXIS", "M3106-L Mk II Network Camera",
                     "ACCC8E5E0022", "onvif");
  onvif.firmware = "10.12.166";
  onvif.hardwareId = "7A1";
  Device m =
      mergedInEveryOrder({rec("10.23.0.22", {}, "Axis", "M3106-L Mk II", "ACCC8E5E0022", "axis"),
                          onvif, rec("10.23.0.22", {}, "AXIS", "", "ACCC8E5E0022", "default")});
  EXPECT_EQ(m.describe(),
            "{ip:10.23.0.22 otherIPs:[fe80::5b:ff:fe00:5] vendor:Axis model:M3106-L Mk II "
            "serial:ACCC8E5E0022}");
  EXPECT_EQ(m.identifiedBy, "axis");
  EXPECT_EQ(m.firmware, "10.12.166");
  EXPECT_EQ(m.hardwareId, "7A1");
}

// Which records are one device: vendor (without case) and serial number,
// else the address.
TEST(Merge, KeyedByVendorAndSerialElseAddress) {
  struct Case {
    const char* what;
    Device a, b;
    bool one;
  };
  const Case cases[] = {
      {"one serial number, two makers (a placeholder)",
       rec("10.0.0.5", {}, "Axis", "M1", "0000000000"),
       rec("10.0.0.6", {}, "Vivotek", "FD1", "0000000000"), false},
      {"vendor spelt another way", rec("10.0.0.5", {}, "AXIS", "", "S1"),
       rec("10.0.0.6", {}, "Axis", "M1", "S1"), true},
      {"no serial number, one address", rec("10.0.0.9", {}, "", "", ""),
       rec("10.0.0.9", {}, "Xovis", "", ""), true},
      {"a serial number never joins a record without one at its address",
       rec("10.0.0.5", {}, "Axis", "", "S1"), rec("10.0.0.5", {}, "", "", ""), false},
      {"a serial number that is some record's address", rec("10.0.0.5", {}, "", "", "10.0.0.6"),
       rec("10.0.0.6", {}, "", "", ""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mergeDevices({c.a, c.b}).size(), c.one ? 1u : 2u) << c.what;
    EXPECT_EQ(mergeDevices({c.b, c.a}).size(), c.one ? 1u : 2u) << c.what;
  }
}

// A camera that a vendor probe and the ONVIF identification both made: the
// probe's fields win, with or without the serial number from the device
// service; an ONVIF record without one joins only a record of its maker
// that holds one of its addresses.
TEST(Merge, OnvifRecordsJoinTheProbesRow) {
  Device axis = rec("10.23.0.21", {}, "Axis", "P1375", "B8A44F1A0021", "axis");
  Device withSerial = rec("10.23.0.21", {"fe80::1"}, "AXIS", "P1375-E", "B8A44F1A0021", "onvif");
  Device scopesOnly = rec("10.23.0.21", {"fe80::1"}, "AXIS Network Camera", "P1375-E", "", "onvif");
  for (const Device& o : {withSerial, scopesOnly}) {
    Device m = mergedInEveryOrder({axis, o});
    EXPECT_EQ(m.vendor, "Axis");
    EXPECT_EQ(m.model, "P1375");
    EXPECT_EQ(m.identifiedBy, "axis");
    EXPECT_EQ(m.otherIPs, (std::vector<std::string>{"fe80::1"}));
  }
  struct Case {
    const char* what;
    Device o;
    std::size_t rows;
  } cases[] = {
      {"another maker at the address", rec("10.23.0.21", {}, "Brenmoor", "BM-1", "", "onvif"), 2},
      {"no shared address", rec("10.23.0.99", {}, "AXIS", "P1375", "", "onvif"), 2},
      {"an address among the others", rec("10.23.0.99", {"10.23.0.21"}, "axis", "", "", "onvif"),
       1},
      {"no maker known", rec("10.23.0.21", {}, "", "BM-1", "", "onvif"), 1},
      {"not an ONVIF record", rec("10.23.0.21", {}, "Axis", "P1375", "", "default"), 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mergeDevices({axis, c.o}).size(), c.rows) << c.what;
    EXPECT_EQ(mergeDevices({c.o, axis}).size(), c.rows) << c.what;
  }
}

TEST(Merge, AddressesBeforeEachOther) {
  const std::vector<std::string> want = {"10.0.0.5",       "10.0.0.10", "2001:db8::7",
                                         "169.254.9.9",    "fe80::1",   "fe80::5b:ff:fe00:5",
                                         "not-an-address", ""};
  std::vector<std::string> got = want;
  std::reverse(got.begin(), got.end());
  std::sort(got.begin(), got.end(), addressBefore);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace sitekit::discover

namespace sitekit::discover {
namespace {

Device sadpRecord() {
  Device d = rec("192.168.1.64", {}, "Hikvision", "DS-2CD2143G0-I", "DS-2CD2143G0-I2019AAWRC1",
                 "sadp");
  d.firmware = "V5.5.0build 170725";
  d.mac = "c0:56:e3:12:34:56";
  d.netmask = "255.255.255.0";
  d.activated = true;
  d.foundBy = {"sadp"};
  return d;
}

// A camera that a maker's search and ONVIF both found is one row: they
// agree on the serial number, or on the MAC where ONVIF had no serial.
// GetDeviceInformation's fields win over the maker's, the maker's over the
// scopes'; found_by names both; firmware comes from whichever knew it.
TEST(Merge, MakerSearchAndOnvifGiveOneRowPerCamera) {
  Device info = rec("192.168.1.64", {}, "HIKVISION", "DS-2CD2143G0-IS", "DS-2CD2143G0-I2019AAWRC1",
                    "onvif");
  info.foundBy = {"onvif"};
  Device d = mergedInEveryOrder({sadpRecord(), info});
  EXPECT_EQ(d.vendor, "HIKVISION");
  EXPECT_EQ(d.model, "DS-2CD2143G0-IS");
  EXPECT_EQ(d.firmware, "V5.5.0build 170725");
  EXPECT_EQ(d.netmask, "255.255.255.0");
  EXPECT_EQ(d.activated, true);
  EXPECT_EQ(d.foundBy, (std::vector<std::string>{"onvif", "sadp"}));

  Device scopes = rec("192.168.1.64", {}, "HIKVISION", "DS-2CD2143G0", "", "onvif");
  scopes.mac = "C0:56:E3:12:34:56";
  scopes.foundBy = {"onvif"};
  d = mergedInEveryOrder({sadpRecord(), scopes});
  EXPECT_EQ(d.vendor, "Hikvision");
  EXPECT_EQ(d.model, "DS-2CD2143G0-I");
  EXPECT_EQ(d.serial, "DS-2CD2143G0-I2019AAWRC1");
  EXPECT_EQ(d.identifiedBy, "sadp");
  EXPECT_EQ(d.foundBy, (std::vector<std::string>{"onvif", "sadp"}));
}

TEST(Merge, CamerasThatDisagreeStayApart) {
  Device otherSerial = rec("10.23.0.65", {}, "Hikvision", "DS-2CD2143G0-I", "OTHER", "onvif");
  otherSerial.mac = "c0:56:e3:12:34:56";  // a MAC does not join two serial numbers
  Device otherMac = rec("10.23.0.66", {}, "Hikvision", "DS-2CD2143G0-I", "", "onvif");
  otherMac.mac = "c0:56:e3:12:34:57";
  Device dahua = sadpRecord();
  dahua.identifiedBy = "dahua";
  dahua.vendor = "Dahua";
  dahua.serial = "5J0A1B2PAZ0108";
  dahua.mac = "38:af:29:10:01:08";
  EXPECT_EQ(mergeDevices({sadpRecord(), otherSerial, otherMac, dahua}).size(), 4U);
}

// A MAC in an answer is that answer's word: another host whose scopes name
// the camera's MAC joins nothing, and the camera's row keeps its address.
TEST(Merge, AMacClaimedFromAnotherAddressJoinsNothing) {
  Device claimer = rec("10.0.0.2", {}, "", "", "", "onvif");
  claimer.mac = "c0:56:e3:12:34:56";
  claimer.foundBy = {"onvif"};
  auto rows = mergeDevices({sadpRecord(), claimer});
  ASSERT_EQ(rows.size(), 2U);
  for (const Device& d : rows) {
    if (d.identifiedBy == "sadp") {
      EXPECT_EQ(d.ip, "192.168.1.64");
      EXPECT_TRUE(d.otherIPs.empty());
      EXPECT_EQ(d.foundBy, (std::vector<std::string>{"sadp"}));
    }
  }
}

}  // namespace
}  // namespace sitekit::discover
