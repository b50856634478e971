// The recognition tests and the order in which the identification chain
// offers a raw device to the vendor probes.
#include <gtest/gtest.h>

#include <thread>

#include "discover/identify.h"
#include "discover/probes/axis.h"
#include "discover/probes/korrindale.h"
#include "discover/probes/vivotek.h"
#include "support/fake_device.h"

namespace sitekit::discover {
namespace {

using testing::FakeDevice;

std::unique_ptr<RawDevice> upnp(std::string manufacturer) {
  return std::make_unique<RawUPnPDevice>(
      "10.0.0.5", UpnpDescDevice{"Dev", std::move(manufacturer), "M1", "S1", ""});
}
std::unique_ptr<RawDevice> dnssd(std::string manufacturer) {
  return std::make_unique<RawDNSSDDevice>(
      "10.0.0.5", DnssdDeviceInfo{std::move(manufacturer), "AXIS M1 - S1", "", {}, {}});
}

TEST(Recognition, ManufacturerExactAsToCase) {
  struct Case {
    std::unique_ptr<RawDevice> rd;
    bool kd, axis, vivotek;
  } cases[] = {
      {upnp("Korrindale"), true, false, false},
      {dnssd("Korrindale"), true, false, false},
      {upnp("Korrindale Systems"), false, false, false},
      {upnp("korrindale"), false, false, false},
      {upnp("AXIS"), false, true, false},
      {dnssd("AXIS"), false, true, false},
      {upnp("Axis"), false, false, false},
      {upnp("AXIS Communications AB"), false, false, false},
      {upnp("VIVOTEK"), false, false, true},
      {upnp("Shenzhen VIVOTEK Inc."), false, false, true},
      {upnp("Vivotek"), false, false, false},
      {dnssd("VIVOTEK"), false, false, false},
      {std::make_unique<BaseRawDevice>("10.0.0.5"), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isKDDevice(*c.rd), c.kd) << c.rd->describe();
    EXPECT_EQ(isAxisDevice(*c.rd), c.axis) << c.rd->describe();
    EXPECT_EQ(isVivotekDevice(*c.rd), c.vivotek) << c.rd->describe();
  }
}

TEST(Chain, FirstClaimingProbeWinsAndXovisAsksTheRest) {
  FakeDevice dev;
  dev.answer([](const testing::HttpRequest& req) {
    if (req.target != "/api/info") return testing::httpReply("HTTP/1.1 404 Not Found", "");
    return testing::httpReply(
        "HTTP/1.1 200 OK",
        "<info><serial-number>X9</serial-number><device-type>PC2</device-type></info>");
  });
  struct Case {
    UpnpDescDevice desc;
    std::string vendor;
    std::size_t questions;  // to api/info (Xovis) or a camera script
  } cases[] = {
      {{"Dev", "Korrindale", "CS-100", "", ""}, "Korrindale", 0},
      {{"Dev", "AXIS", "AXIS M1", "S1", ""}, "Axis", 0},
      {{"Dev", "VIVOTEK", "IP8131W", "S2", ""}, "Vivotek", 0},
      {{"Dev", "Axis", "M1", "S1", ""}, "Xovis", 1},  // mixed case: only Xovis asks
  };
  for (const auto& c : cases) {
    std::size_t before = dev.requests().size();
    Device d = processRawDevice(RawUPnPDevice(dev.ip(), c.desc));
    EXPECT_EQ(d.vendor, c.vendor) << c.desc.Manufacturer;
    EXPECT_EQ(dev.requests().size() - before, c.questions) << c.desc.Manufacturer;
  }
  EXPECT_EQ(processRawDevice(BaseRawDevice(dev.ip())).describe(),
            "{ip:" + dev.ip() + " otherIPs:[] vendor:Xovis model:PC2 serial:X9}");

  // No web server: the default identification, with the address alone or
  // with what the description said.
  std::string closed = FakeDevice().ip();
  EXPECT_EQ(processRawDevice(BaseRawDevice(closed)).describe(),
            "{ip:" + closed + " otherIPs:[] vendor: model: serial:}");
  EXPECT_EQ(processRawDevice(RawUPnPDevice(closed, {"Dev", "Axis", "M1", "S1", ""})).vendor,
            "Axis");
}

// The run's workers share the patterns, the settings and the HTTP client.
TEST(Chain, WorkersRunProbesAtOnce) {
  FakeDevice dev;
  dev.answer([](const testing::HttpRequest& req) {
    if (req.target == "/api/info") {
      return testing::httpReply(
          "HTTP/1.1 200 OK",
          "<info><serial-number>X9</serial-number><device-type>PC2</device-type></info>");
    }
    return testing::httpReply("HTTP/1.1 200 OK", "root.Properties.System.SerialNumber=S7\n");
  });
  std::vector<std::string> got(8);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < got.size(); ++i) {
    workers.emplace_back([&, i] {
      Device axis =
          processRawDevice(RawDNSSDDevice(dev.ip(), {"AXIS", "AXIS M3045", "", {}, {"10.0.0.8"}}));
      Device xovis = processRawDevice(BaseRawDevice(dev.ip()));
      got[i] = axis.serial + " " + xovis.serial;
    });
  }
  for (auto& w : workers) w.join();
  for (const auto& g : got) EXPECT_EQ(g, "S7 X9");
}

}  // namespace
}  // namespace sitekit::discover
