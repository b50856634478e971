#include "discover/probes/axis.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/settings.h"
#include "support/digest_camera.h"
#include "support/fake_device.h"
#include "support/log_capture.h"
#include "support/log_lines.h"

namespace sitekit::discover {
namespace {

using testing::DigestCamera;
using testing::httpReply;
using testing::HttpRequest;
using testing::HttpServer;
using testing::LogCapture;
using testing::logMessages;
using Strings = std::vector<std::string>;

const char* const kParamTarget =
    "/axis-cgi/param.cgi?action=list&group=root.Brand.ProdShortName%2Croot.Properties.System."
    "SerialNumber";

// A camera on loopback (support/fake_device.h) with the raw devices it
// could be discovered as.
struct Camera : testing::FakeDevice {
  RawDNSSDDevice dnssd(std::string instance, Strings addrs = {}) const {
    return RawDNSSDDevice(ip(),
                          {"AXIS", std::move(instance), "cam.local:80", {}, std::move(addrs)});
  }
  RawUPnPDevice upnp(std::string model, std::string serial) const {
    return RawUPnPDevice(ip(), {"Camera", "AXIS", std::move(model), std::move(serial), ""});
  }
};

TEST(AxisProbe, InstanceNameGivesModelAndSerial) {
  struct Case {
    const char* instance;
    const char* model;
    const char* serial;
  } cases[] = {
      {"AXIS M3045 - 00408C123456", "M3045", "00408C123456"},
      {"AXIS M3045-V - 00408C123456", "M3045-V", "00408C123456"},
      // The model runs to the last " - ": the word behind it is the serial.
      {"AXIS P1448-LE - ACCC8E000001 - lobby", "P1448-LE - ACCC8E000001", "lobby"},
      {"AXIS M3045 - 00408C123456 (2)", "M3045", "00408C123456"},  // the rest is ignored
      {"AXIS\tQ6135\t-\tB8A44F000002", "Q6135", "B8A44F000002"},
      // No match: asked, and the camera's 404 leaves both empty.
      {"Axis M3045 - 00408C123456", "", ""},
      {"AXISM3045 - 00408C123456", "", ""},
      {"AXIS M3045", "", ""},
      {"AXIS M3045 - ", "", ""},
      {"", "", ""},
  };
  Camera cam;
  for (const auto& c : cases) {
    std::size_t before = cam.requests().size();
    std::optional<Device> d = processAxisDevice(cam.dnssd(c.instance));
    ASSERT_TRUE(d) << c.instance;
    EXPECT_EQ(d->vendor, "Axis");
    EXPECT_EQ(d->model, c.model) << c.instance;
    EXPECT_EQ(d->serial, c.serial) << c.instance;
    bool asked = cam.requests().size() > before;
    EXPECT_EQ(asked, *c.serial == '\0') << c.instance;
  }
}

// What a DNS-SD answer lists is a claim: the camera's row keeps the address
// it answered from, and the listed ones (on its network) are shown.
TEST(AxisProbe, ListedAddressesAreNeverPrimary) {
  Camera cam;
  for (const Strings& listed : {Strings{"10.0.0.8", "10.0.0.9", "169.254.7.7", "192.168.0.90"},
                                Strings{}}) {
    RawDNSSDDevice rd = cam.dnssd("AXIS M3045 - 00408C123456", listed);
    rd.listedIPs = listed;
    std::optional<Device> d = processAxisDevice(rd);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ip, cam.ip());
    EXPECT_TRUE(d->otherIPs.empty());
    EXPECT_EQ(d->shownOtherIPs(), listed);
  }
  EXPECT_TRUE(cam.requests().empty());
}

TEST(AxisProbe, UpnpModelLosesTheBrandOnly) {
  struct Case {
    const char* modelName;
    const char* model;
  } cases[] = {
      {"AXIS M3045-V", "M3045-V"}, {"AXISM3045", "AXISM3045"}, {"AXIS", "AXIS"},
      {"AXIS  M1", " M1"},         {"axis M1", "axis M1"},     {"M1 AXIS ", "M1 AXIS "},
  };
  Camera cam;
  for (const auto& c : cases) {
    std::optional<Device> d = processAxisDevice(cam.upnp(c.modelName, "00408C123456"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->describe(),
              fmt::format("{{ip:{} otherIPs:[] vendor:Axis model:{} serial:00408C123456}}",
                          cam.ip(), c.model));
  }
  EXPECT_TRUE(cam.requests().empty());  // model and serial known: nothing asked
}

TEST(AxisProbe, AsksThroughDigestAndTheAnswerReplacesFields) {
  DigestCamera auth{"root", "quxo"};  // the built-in credentials
  Camera cam;
  struct Case {
    std::string model, serial;  // from the description
    std::string body;
    std::string wantModel, wantSerial;
  } cases[] = {
      {"AXIS Q1", "",
       "root.Brand.ProdShortName=AXIS "
       "M3045-V\r\nroot.Properties.System.SerialNumber=00408C123456\r\n",
       "M3045-V", "00408C123456"},
      {"", "S1", "root.Brand.ProdShortName = AXIS P1448\nroot.Brand.Brand=AXIS\n", "P1448", "S1"},
      {"Q1", "", "root.Properties.System.SerialNumber=ACCC8E000001", "Q1", "ACCC8E000001"},
      {"Q1", "", "Error: -1 getting param in group 'root.Brand'\n", "Q1", ""},
  };
  LogCapture log;
  for (const auto& c : cases) {
    cam.answer([auth, body = c.body](const HttpRequest& req) {
      return auth.serve(req, [&] { return httpReply("HTTP/1.1 200 OK", body); });
    });
    std::optional<Device> d = processAxisDevice(cam.upnp(c.model, c.serial));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->model, c.wantModel) << c.body;
    EXPECT_EQ(d->serial, c.wantSerial) << c.body;
  }
  auto reqs = cam.requests();
  ASSERT_EQ(reqs.size(), 2 * std::size(cases));
  EXPECT_EQ(reqs[0].target, kParamTarget);
  EXPECT_FALSE(reqs[0].header("Authorization"));
  ASSERT_TRUE(reqs[1].header("Authorization"));
  EXPECT_NE(reqs[1].header("Authorization")->find("username=\"root\""), std::string::npos);
  for (const auto& r : reqs) EXPECT_EQ(r.target.find("quxo"), std::string::npos);
  EXPECT_TRUE(logMessages(log.text(), "WARN").empty());
  EXPECT_EQ(log.text().find("quxo"), std::string::npos);
}

TEST(AxisProbe, FailedQuestionKeepsTheRecordFoundSoFar) {
  Camera cam;
  DigestCamera other{"admin", "other"};  // refuses the built-in credentials
  cam.answer([other](const HttpRequest& req) {
    return other.serve(req, [] { return httpReply("HTTP/1.1 200 OK", ""); });
  });
  LogCapture log;
  std::optional<Device> d = processAxisDevice(cam.dnssd("AXIS M3045", {"10.0.0.8"}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->describe(), "{ip:" + cam.ip() + " otherIPs:[] vendor:Axis model: serial:}");
  EXPECT_EQ(cam.requests().size(), 2u);  // one answer to the challenge, then no retry
  EXPECT_EQ(
      logMessages(log.text(), "WARN"),
      Strings{fmt::format("Error querying device {}: HTTP error: 401 Unauthorized", cam.ip())});
  auto debug = logMessages(log.text(), "DEBU");
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug.front(),
            "Processing Axis device: " + cam.dnssd("AXIS M3045", {"10.0.0.8"}).describe());
  EXPECT_EQ(debug.back(),
            "Processed Axis device: {ip:" + cam.ip() + " otherIPs:[] vendor:Axis model: serial:}");
}

TEST(AxisProbe, CredentialsFromTheEnvironment) {
  ::setenv("SITEKIT_AXIS_USER", "installer", 1);
  ::setenv("SITEKIT_AXIS_PASSWORD", "s3cret pass", 1);
  loadSettings();
  DigestCamera auth{"installer", "s3cret pass"};
  Camera cam;
  cam.answer([auth](const HttpRequest& req) {
    return auth.serve(req, [] {
      return httpReply("HTTP/1.1 200 OK", "root.Properties.System.SerialNumber=00408C123456\n");
    });
  });
  LogCapture log;
  std::optional<Device> d = processAxisDevice(cam.upnp("AXIS M3045", ""));
  ::unsetenv("SITEKIT_AXIS_USER");
  ::unsetenv("SITEKIT_AXIS_PASSWORD");
  loadSettings();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->serial, "00408C123456");
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
  for (const auto& r : cam.requests()) {
    for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find("s3cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace sitekit::discover
