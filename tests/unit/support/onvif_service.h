#pragma once
// An ONVIF device service on 127.0.0.1 for tests of the ONVIF step: it
// answers GetSystemDateAndTime with its own clock (ours plus a skew), and
// GetDeviceInformation openly, behind HTTP digest, or behind a WS-Security
// UsernameToken that it checks as a camera does (digest, user, Created
// within seconds of its clock). Also the reply envelopes, for reader tests.
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/settings.h"
#include "discover/device.h"
#include "discover/probes/onvif_soap.h"
#include "net/xml_tree.h"
#include "support/digest_camera.h"
#include "support/fake_device.h"

namespace sitekit::testing {

inline constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kTds = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* kTt = "http://www.onvif.org/ver10/schema";
inline constexpr const char* kTer = "http://www.onvif.org/ver10/error";

// A reply envelope: its namespace bound to env, and tds, tt and ter declared
// on the root (as devices do), with body inside the Body.
inline std::string soapEnvelope(std::string_view body, const char* env = kSoap12) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<env:Envelope xmlns:env=\"{}\" xmlns:tds=\"{}\" xmlns:tt=\"{}\" xmlns:ter=\"{}\">"
      "<env:Header/><env:Body>{}</env:Body></env:Envelope>",
      env, kTds, kTt, kTer, body);
}

// A GetSystemDateAndTimeResponse body whose UTCDateTime is utc (the
// element, or none), beside a local time and time zone.
inline std::string dateTimeResponse(std::string_view utc) {
  return fmt::format(
      "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
      "<tt:DateTimeType>NTP</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
      "<tt:TimeZone><tt:TZ>CET-1CEST,M3.5.0,M10.5.0/3</tt:TZ></tt:TimeZone>{}"
      "<tt:LocalDateTime><tt:Time><tt:Hour>1</tt:Hour><tt:Minute>2</tt:Minute>"
      "<tt:Second>3</tt:Second></tt:Time><tt:Date><tt:Year>2024</tt:Year><tt:Month>1</tt:Month>"
      "<tt:Day>1</tt:Day></tt:Date></tt:LocalDateTime>"
      "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
      utc);
}

inline std::string utcDateTime(int y, int mo, int d, int h, int mi, int s) {
  return fmt::format(
      "<tt:UTCDateTime><tt:Time><tt:Hour>{}</tt:Hour><tt:Minute>{}</tt:Minute>"
      "<tt:Second>{}</tt:Second></tt:Time><tt:Date><tt:Year>{}</tt:Year><tt:Month>{}</tt:Month>"
      "<tt:Day>{}</tt:Day></tt:Date></tt:UTCDateTime>",
      h, mi, s, y, mo, d);
}

inline constexpr const char* kDeviceInformation =
    "<tds:GetDeviceInformationResponse><tds:Manufacturer>Acme</tds:Manufacturer>"
    "<tds:Model>IPC-7</tds:Model><tds:FirmwareVersion>V5.7.3 build 240101</tds:FirmwareVersion>"
    "<tds:SerialNumber>SN123</tds:SerialNumber><tds:HardwareId>1.0</tds:HardwareId>"
    "</tds:GetDeviceInformationResponse>";

// The bytes of a Base64 text (OpenSSL's decoder, with the padding dropped).
inline std::vector<std::uint8_t> unbase64(const std::string& s) {
  std::vector<std::uint8_t> out(s.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n) - std::count(s.begin(), s.end(), '='));
  return out;
}

// The ONVIF credentials of the settings while it lives.
class OnvifCredentials {
 public:
  OnvifCredentials(const char* user, const char* password) {
    ::setenv("SITEKIT_ONVIF_USER", user, 1);
    ::setenv("SITEKIT_ONVIF_PASSWORD", password, 1);
    loadSettings();
  }
  ~OnvifCredentials() {
    ::unsetenv("SITEKIT_ONVIF_USER");
    ::unsetenv("SITEKIT_ONVIF_PASSWORD");
    loadSettings();
  }
  OnvifCredentials(const OnvifCredentials&) = delete;
  OnvifCredentials& operator=(const OnvifCredentials&) = delete;
};

class OnvifService {
 public:
  enum class Auth { none, digest, token };
  using Clock = std::chrono::system_clock;

  OnvifService(Auth auth, std::string user, std::string password,
               std::chrono::seconds skew = std::chrono::seconds{0})
      : auth_(auth), camera_{std::move(user), std::move(password)}, skew_(skew) {
    dev_.answer([this](const HttpRequest& req) { return handle(req); });
  }

  // The device service's URL.
  std::string url() const { return fmt::format("http://{}/onvif/device_service", dev_.ip()); }
  // A raw device found at 127.0.0.1 (so that any question, even a wrong
  // one, stays on this machine), serving url().
  discover::RawOnvifDevice raw(discover::OnvifProbeMatch m = {}) const {
    discover::RawOnvifDevice rd(dev_.ip(), std::move(m));
    rd.serviceURL = url();
    rd.listedIPs = {"fe80::5b:ff:fe00:5"};
    return rd;
  }
  std::vector<HttpRequest> requests() const { return dev_.requests(); }
  // The status line of the NotAuthorized fault (SOAP 1.2's HTTP binding
  // gives a sender fault 400; some devices send 500).
  void faultStatus(std::string line) {
    std::lock_guard lock(mu_);
    faultStatus_ = std::move(line);
  }
  // The Created of every token that was checked, less the device's clock.
  std::vector<std::chrono::seconds> tokenSkews() const {
    std::lock_guard lock(mu_);
    return tokenSkews_;
  }

 private:
  static constexpr const char* kWsse =
      "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
  static constexpr const char* kWsu =
      "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

  std::string handle(const HttpRequest& req) {
    if (req.method != "POST" || req.target != "/onvif/device_service") {
      return httpReply("HTTP/1.1 404 Not Found", "");
    }
    auto now = std::chrono::floor<std::chrono::seconds>(Clock::now() + skew_);
    auto day = std::chrono::floor<std::chrono::days>(now);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss hms{now - day};
    if (req.body.find("GetSystemDateAndTime") != std::string::npos) {
      return ok(dateTimeResponse(utcDateTime(
          static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()))));
    }
    if (auth_ == Auth::digest) return camera_.serve(req, [] { return ok(kDeviceInformation); });
    if (auth_ == Auth::token && !tokenAccepted(req.body, now)) {
      std::lock_guard lock(mu_);
      return httpReply(
          faultStatus_,
          soapEnvelope("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode>"
                       "<env:Value>ter:NotAuthorized</env:Value></env:Subcode></env:Code>"
                       "<env:Reason><env:Text xml:lang=\"en\">Sender not Authorized</env:Text>"
                       "</env:Reason></env:Fault>"),
          {"Content-Type: application/soap+xml; charset=utf-8"});
    }
    return ok(kDeviceInformation);
  }

  static std::string ok(std::string_view body) {
    return httpReply("HTTP/1.1 200 OK", soapEnvelope(body),
                     {"Content-Type: application/soap+xml; charset=utf-8"});
  }

  // A PasswordDigest of the camera's password, for its user, created no
  // more than 5 s from its clock.
  bool tokenAccepted(const std::string& body, Clock::time_point now) {
    auto doc = net::parseXmlTree(body);
    if (!doc) return false;
    const net::XmlElement* t =
        doc->find({{kSoap12, "Header"}, {kWsse, "Security"}, {kWsse, "UsernameToken"}});
    if (t == nullptr) return false;
    auto text = [&](const char* ns, const char* name) {
      const net::XmlElement* e = t->child({ns, name});
      return e != nullptr ? e->text : std::string();
    };
    std::string created = text(kWsu, "Created");
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char z = 0;
    if (std::sscanf(created.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &z) !=
            7 ||
        z != 'Z') {
      return false;
    }
    auto at = std::chrono::sys_days{std::chrono::year{y} / mo / d} + std::chrono::hours{h} +
              std::chrono::minutes{mi} + std::chrono::seconds{sec};
    auto skew = std::chrono::duration_cast<std::chrono::seconds>(at - now);
    {
      std::lock_guard lock(mu_);
      tokenSkews_.push_back(skew);
    }
    return text(kWsse, "Username") == camera_.user && std::chrono::abs(skew).count() <= 5 &&
           text(kWsse, "Password") ==
               discover::passwordDigest(unbase64(text(kWsse, "Nonce")), created, camera_.password);
  }

  Auth auth_;
  DigestCamera camera_;
  std::chrono::seconds skew_;
  mutable std::mutex mu_;
  std::vector<std::chrono::seconds> tokenSkews_;
  std::string faultStatus_ = "HTTP/1.1 400 Bad Request";
  FakeDevice dev_;  // last: its server's thread calls handle() until it goes
};

}  // namespace sitekit::testing
