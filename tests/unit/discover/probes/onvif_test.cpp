#include "discover/probes/onvif.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/onvif_service.h"

namespace sitekit::discover {
namespace {

using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::LogCapture;
using testing::OnvifService;
using Auth = OnvifService::Auth;

constexpr const char* kPassword = "0nv1f pass";

OnvifProbeMatch scopes() {
  OnvifProbeMatch m;
  m.endpoint = "urn:uuid:6d7f1b2e-0000-4000-8000-000000000001";
  m.name = "IPCAM";
  m.hardware = "IPC-7-H";
  return m;
}

// Which operation a request asks, and how it authenticates.
std::string shape(const HttpRequest& req) {
  std::string s = req.method + " " + req.target;
  s += req.body.find("GetSystemDateAndTime") != std::string::npos ? " time" : " info";
  if (req.header("Authorization")) s += " digest";
  if (req.body.find("UsernameToken") != std::string::npos) s += " token";
  if (req.header("Content-Type")->starts_with("application/soap+xml; charset=utf-8")) s += " soap";
  return s;
}

std::vector<std::string> shapes(const OnvifService& svc) {
  std::vector<std::string> out;
  for (const auto& r : svc.requests()) out.push_back(shape(r));
  return out;
}

// The three ways a device may guard GetDeviceInformation, with credentials:
// each gives the device's own row, by the questions it takes.
TEST(OnvifProbe, AnswersAnonymouslyBehindDigestAndBehindAToken) {
  const std::string t = "POST /onvif/device_service time soap";
  const std::string i = "POST /onvif/device_service info soap";
  const std::string id = "POST /onvif/device_service info digest soap";
  const std::string it = "POST /onvif/device_service info token soap";
  struct Case {
    Auth auth;
    std::chrono::seconds skew;
    std::vector<std::string> questions;
    const char* faultStatus = "HTTP/1.1 400 Bad Request";
  } cases[] = {
      {Auth::none, 0s, {t, i}},
      {Auth::digest, 0s, {t, i, id}},
      // A token is created on the device's clock, hours off ours.
      {Auth::token, -3h - 17min, {t, i, it}},
      {Auth::token, 5h, {t, i, it}, "HTTP/1.1 500 Internal Server Error"},
  };
  testing::OnvifCredentials creds("admin", kPassword);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.auth));
    OnvifService svc(c.auth, "admin", kPassword, c.skew);
    svc.faultStatus(c.faultStatus);
    LogCapture log;
    Device d = processRawDevice(svc.raw(scopes()));
    EXPECT_EQ(d.describe(), fmt::format("{{ip:{} otherIPs:[fe80::5b:ff:fe00:5] vendor:Acme "
                                        "model:IPC-7 serial:SN123}}",
                                        svc.raw().ip));
    EXPECT_EQ(d.firmware, "V5.7.3 build 240101");
    EXPECT_EQ(d.hardwareId, "1.0");
    EXPECT_EQ(d.identifiedBy, "onvif");
    // No other probe's question (Xovis's) reaches an ONVIF device.
    EXPECT_EQ(shapes(svc), c.questions);
    for (auto skew : svc.tokenSkews()) EXPECT_LE(std::chrono::abs(skew), 2s);
    // The password is only ever hashed.
    EXPECT_EQ(log.text().find(kPassword), std::string::npos);
    for (const auto& r : svc.requests()) {
      EXPECT_EQ(r.body.find(kPassword), std::string::npos);
      for (const auto& [name, value] : r.headers) {
        EXPECT_EQ(value.find(kPassword), std::string::npos);
      }
    }
  }
}

// Without a device information answer the row comes from the scopes:
// model from "hardware", vendor from "manufacturer", else "name"; no
// serial. The row is the device's all the same (the chain ends here).
TEST(OnvifProbe, ScopesRowWhenTheDeviceDoesNotTell) {
  OnvifService open(Auth::none, "admin", kPassword);
  OnvifService token(Auth::token, "admin", kPassword);
  OnvifService digest(Auth::digest, "admin", kPassword);
  OnvifService broken(Auth::none, "admin", kPassword);
  struct Case {
    const char* what;
    RawOnvifDevice rd;
    const OnvifService* svc;
    std::vector<std::string> questions;
  } cases[] = {
      {"no device service to ask", open.raw(scopes()), nullptr, {}},
      {"no credentials: no authenticated question",
       token.raw(scopes()),
       &token,
       {"POST /onvif/device_service time soap", "POST /onvif/device_service info soap"}},
      {"no credentials, a digest challenge",
       digest.raw(scopes()),
       &digest,
       {"POST /onvif/device_service time soap", "POST /onvif/device_service info soap"}},
      {"no clock: nothing more asked",
       broken.raw(scopes()),
       &broken,
       {"POST /onvif/device_service/elsewhere time soap"}},
  };
  cases[0].rd.serviceURL.clear();
  cases[3].rd.serviceURL += "/elsewhere";  // 404
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = c.svc != nullptr ? c.svc->requests().size() : 0;
    Device d = processRawDevice(c.rd);
    EXPECT_EQ(d.describe(), fmt::format("{{ip:{} otherIPs:[fe80::5b:ff:fe00:5] vendor:IPCAM "
                                        "model:IPC-7-H serial:}}",
                                        c.rd.ip));
    EXPECT_EQ(d.identifiedBy, "onvif");
    EXPECT_EQ(d.firmware, "");
    if (c.svc == nullptr) continue;
    auto all = shapes(*c.svc);
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              c.questions);
  }

  // The manufacturer scope before the name; with neither, no vendor.
  OnvifProbeMatch m = scopes();
  m.manufacturer = "Acme Security";
  RawOnvifDevice rd = open.raw(m);
  rd.serviceURL.clear();
  EXPECT_EQ(processOnvifDevice(rd)->vendor, "Acme Security");
  rd.match.manufacturer.clear();
  rd.match.name.clear();
  EXPECT_EQ(processOnvifDevice(rd)->vendor, "");
}

// A wrong password: the device refuses the digest answer, or the token, and
// the row falls back to the scopes after one authenticated try.
TEST(OnvifProbe, RefusedCredentialsFallBackToTheScopes) {
  testing::OnvifCredentials creds("admin", "not-the-one");
  for (Auth auth : {Auth::digest, Auth::token}) {
    OnvifService svc(auth, "admin", kPassword, 2h);
    LogCapture log;
    std::optional<Device> d = processOnvifDevice(svc.raw(scopes()));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->model, "IPC-7-H");
    EXPECT_EQ(d->serial, "");
    EXPECT_EQ(svc.requests().size(), 3u);
    EXPECT_NE(log.text().find("Error querying device"), std::string::npos);
  }
}

// A device clock more than 20 years from ours is a wrong one: the token is
// created on our clock (nothing overflows, centuries off included), and
// such a device refuses it; a clock 19 years off is the device's own.
TEST(OnvifProbe, AClockFarFromOursIsTakenAsOurs) {
  using std::chrono::years;
  testing::OnvifCredentials creds("admin", kPassword);
  struct Case {
    std::chrono::seconds skew;
    bool accepted;
  } cases[] = {
      {years{19}, true},
      {-years{19}, true},
      {years{21}, false},
      {-years{40}, false},
      {years{240}, false},  // the year 2266: past a nanosecond count's end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skew.count());
    OnvifService svc(Auth::token, "admin", kPassword, c.skew);
    Device d = processRawDevice(svc.raw(scopes()));
    EXPECT_EQ(d.serial, c.accepted ? "SN123" : "");
    ASSERT_FALSE(svc.tokenSkews().empty());
    // The token's Created less the device's clock: 0, or the skew undone.
    std::chrono::seconds created = svc.tokenSkews().front() + (c.accepted ? 0s : c.skew);
    EXPECT_LE(std::chrono::abs(created), 2s);
  }
}

// Replies that are not what was asked for are logged, and the row falls back.
TEST(OnvifProbe, MalformedDeviceInformation) {
  testing::FakeDevice dev;
  dev.answer([](const HttpRequest& req) {
    if (req.body.find("GetSystemDateAndTime") != std::string::npos) {
      return testing::httpReply("HTTP/1.1 200 OK",
                                testing::soapEnvelope(testing::dateTimeResponse(
                                    testing::utcDateTime(2024, 5, 1, 12, 0, 0))));
    }
    return testing::httpReply(
        "HTTP/1.1 200 OK",
        "<!DOCTYPE x [<!ENTITY e \"Acme\">]>" + testing::soapEnvelope(testing::kDeviceInformation));
  });
  RawOnvifDevice rd(dev.ip(), scopes());
  rd.serviceURL = fmt::format("http://{}/onvif/device_service", dev.ip());
  LogCapture log;
  std::optional<Device> d = processOnvifDevice(rd);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->model, "IPC-7-H");
  EXPECT_EQ(d->vendor, "IPCAM");
  EXPECT_NE(log.text().find("Error parsing ONVIF response"), std::string::npos);
  EXPECT_EQ(dev.requests().size(), 2u);
}

TEST(OnvifProbe, ClaimsOnlyOnvifDevices) {
  EXPECT_FALSE(isOnvifDevice(BaseRawDevice("10.0.0.5")));
  EXPECT_FALSE(isOnvifDevice(RawUPnPDevice("10.0.0.5", {"Cam", "Acme", "X1", "S1", ""})));
  EXPECT_TRUE(isOnvifDevice(RawOnvifDevice("10.0.0.5", scopes())));
  EXPECT_FALSE(processOnvifDevice(BaseRawDevice("10.0.0.5")));
}

}  // namespace
}  // namespace sitekit::discover
