#include "discover/probes/korrindale.h"

#include <gtest/gtest.h>

#include "support/fake_device.h"

namespace sitekit::discover {
namespace {

using testing::FakeDevice;
using Strings = std::vector<std::string>;

TEST(KDProbe, ModelAndSerialFromTheDiscoveryRecordAlone) {
  FakeDevice dev;
  // The addresses the answer listed (on its network) are shown, never primary.
  struct Case {
    std::map<std::string, std::string> txt;
    Strings listed;
    std::string want;  // "@" stands for the address the device answered from
  } cases[] = {
      {{{"model", "CS-100"}, {"serial", "K1001"}, {"fw", "2.4"}},
       {"10.0.0.5", "10.0.0.6", "169.254.1.1"},
       "{ip:@ otherIPs:[10.0.0.5 10.0.0.6 169.254.1.1] vendor:Korrindale model:CS-100 serial:K1001}"},
      {{{"Model", "CS-100"}, {"SERIAL", "K1001"}},
       {"169.254.1.1"},
       "{ip:@ otherIPs:[169.254.1.1] vendor:Korrindale model: serial:}"},
      {{}, {}, "{ip:@ otherIPs:[] vendor:Korrindale model: serial:}"},
  };
  for (const auto& c : cases) {
    RawDNSSDDevice rd(dev.ip(), {"Korrindale", "CS-100 lobby", "cs.local:80", c.txt, c.listed});
    rd.listedIPs = c.listed;
    std::optional<Device> d = processKDDevice(rd);
    ASSERT_TRUE(d);
    std::string want = c.want;
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, dev.ip());
    EXPECT_EQ(d->describe(), want);
  }
  RawUPnPDevice up(dev.ip(), {"Counter", "Korrindale", "CS-200", "K2002", ""});
  EXPECT_EQ(processKDDevice(up)->describe(),
            "{ip:" + dev.ip() + " otherIPs:[] vendor:Korrindale model:CS-200 serial:K2002}");
  RawUPnPDevice bare(dev.ip(), {"Counter", "Korrindale", "", "", ""});
  EXPECT_EQ(processKDDevice(bare)->model, "");
  EXPECT_TRUE(dev.requests().empty());  // never asks
}

}  // namespace
}  // namespace sitekit::discover
