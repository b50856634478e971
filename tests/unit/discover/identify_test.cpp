#include "discover/identify.h"

#include <gtest/gtest.h>

namespace sitekit::discover {
namespace {

using Strings = std::vector<std::string>;

TEST(Extract, ChoosesTheFirstMatch) {
  struct Case {
    Strings values;
    std::string match;
    Strings others;
  } cases[] = {
      {{"169.254.3.4", "10.0.0.5", "10.0.0.6"}, "10.0.0.5", {"169.254.3.4", "10.0.0.6"}},
      {{}, "", {}},
      {{"169.254.1.1", "fe80::1"}, "", {"169.254.1.1", "fe80::1"}},
      {{"fe80::2", "2001:db8::1"}, "2001:db8::1", {"fe80::2"}},
      {{"not an address"}, "not an address", {}},  // no IP: not link-local
  };
  for (const auto& c : cases) {
    Extracted e = extract(c.values, notLinkLocal);
    EXPECT_EQ(e.match, c.match);
    EXPECT_EQ(e.others, c.others);
  }
}

TEST(Extract, StopsTestingOnceChosen) {
  int calls = 0;
  Extracted e = extract({"a", "b", "c"}, [&](const std::string&) { return ++calls > 0; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(e.match, "a");
  EXPECT_EQ(e.others, (Strings{"b", "c"}));
}

// The addresses a DNS-SD answer listed are a claim: shown, never primary.
TEST(ProcessDefaultDevice, DnssdAddresses) {
  RawDNSSDDevice rd("10.0.0.5", {"AXIS", "AXIS M3045 - 00408C123456", "cam.local:80", {},
                                 {"fe80::1", "10.0.0.7", "10.0.0.5"}});
  rd.listedIPs = {"10.0.0.7", "fe80::1"};
  Device d = processDefaultDevice(rd);
  EXPECT_EQ(d.ip, "10.0.0.5");
  EXPECT_TRUE(d.otherIPs.empty());
  EXPECT_EQ(d.shownOtherIPs(), (Strings{"10.0.0.7", "fe80::1"}));
  EXPECT_EQ(d.model, "AXIS M3045 - 00408C123456");
  EXPECT_EQ(d.vendor, "");
  EXPECT_EQ(d.serial, "");
}

TEST(ProcessDefaultDevice, UpnpAndPing) {
  RawUPnPDevice up("10.0.0.8", {"Cam", "Acme", "X1", "SN1", "http://10.0.0.8/"});
  Device d = processDefaultDevice(up);
  EXPECT_EQ(d.describe(), "{ip:10.0.0.8 otherIPs:[] vendor:Acme model:X1 serial:SN1}");

  RawUPnPDevice anonymous("10.0.0.9", {"Cam", "", "X1", "SN1", ""});
  EXPECT_EQ(processDefaultDevice(anonymous).vendor, "");

  EXPECT_EQ(processDefaultDevice(BaseRawDevice("10.0.0.10")).describe(),
            "{ip:10.0.0.10 otherIPs:[] vendor: model: serial:}");
}

}  // namespace
}  // namespace sitekit::discover
