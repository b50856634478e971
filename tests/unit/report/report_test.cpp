#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/csv.h"
#include "report/devices.h"
#include "report/test_report.h"
#include "support/device_row.h"

namespace sitekit::report {
namespace {

using model::Device;

using testing::deviceRow;

std::vector<Device> sample() {
  Device plain = deviceRow("", "", "", "10.0.0.9");
  plain.mac = "00:02:d1:a3:00:41";
  plain.macVendor = "Vivotek, Inc.";
  plain.foundBy = {"ping"};
  plain.identifiedBy = "default";
  Device axis = deviceRow("Axis", "P1375", "", "10.0.0.21");
  axis.serial = "B8A44F1A0021";
  axis.otherIPs = {"fe80::1", "10.0.1.21"};
  axis.foundBy = {"dnssd", "ping"};
  axis.identifiedBy = "axis";
  Device bad = deviceRow("Odd \"Co\", Ltd\xff", "M\x1b[2J", "", "10.0.0.2");
  return {plain, axis, bad};
}

TEST(DevicesReport, JsonHoldsEveryDeviceInTableOrderWithStableKeys) {
  RunInfo run;
  run.started = std::chrono::system_clock::from_time_t(1797500000);
  run.durationMs = 5123;
  net::NetInterface eth;
  eth.name = "eth0";
  eth.addresses = {{"10.23.0.10", 24}, {"fe80::5b:ff:fe00:1", 64}};
  run.interfaces = {eth};
  auto doc = nlohmann::json::parse(devicesJson(sample(), run));  // invalid UTF-8 replaced
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["started"], "2026-12-17T09:33:20Z");
  EXPECT_EQ(doc["duration_ms"], 5123);
  EXPECT_EQ(doc["program"]["name"], "sitekit");
  EXPECT_EQ(doc["interfaces"][0]["addresses"][0]["network"], "10.23.0.0/24");
  EXPECT_EQ(doc["interfaces"][0]["addresses"][1]["network"], "fe80::/64");
  const auto& ds = doc["devices"];
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(ds[0]["vendor"], "Axis");
  EXPECT_EQ(ds[1]["model"], "M\x1b[2J");  // escaped by JSON, not dropped
  EXPECT_EQ(ds[2]["vendor"], "");         // the unknown vendor comes last
  EXPECT_EQ(ds[2]["mac_vendor"], "Vivotek, Inc.");
  // nlohmann::json sorts keys when it reads; the document's own order shows in its text.
  std::string text = devicesJson(sample(), run);
  auto at = [&](const char* k) { return text.find(fmt::format("\"{}\"", k)); };
  EXPECT_LT(at("schema"), at("program"));
  EXPECT_LT(at("vendor"), at("model"));
  EXPECT_LT(at("mac"), at("mac_vendor"));
  EXPECT_LT(at("found_by"), at("identified_by"));
  EXPECT_EQ(ds[0]["other_ips"], (std::vector<std::string>{"fe80::1", "10.0.1.21"}));
  EXPECT_EQ(ds[0]["found_by"], (std::vector<std::string>{"dnssd", "ping"}));
}

TEST(DevicesReport, CsvQuotesAndJoinsAddressesBySpaces) {
  auto rows = csv::parse(devicesCsv(sample()));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (csv::Row{"vendor", "model", "serial", "ip", "other_ips", "mac", "mac_vendor",
                               "found_by", "identified_by"}));
  EXPECT_EQ(rows[1], (csv::Row{"Axis", "P1375", "B8A44F1A0021", "10.0.0.21", "fe80::1 10.0.1.21",
                               "", "", "dnssd ping", "axis"}));
  EXPECT_EQ(rows[2][0], "Odd \"Co\", Ltd\\xff");
  EXPECT_EQ(rows[3], (csv::Row{"", "", "", "10.0.0.9", "", "00:02:d1:a3:00:41", "Vivotek, Inc.",
                               "ping", "default"}));
}

// What a device sends reaches each document harmless: the CSV cell as the
// table shows it and never a formula, the JSON value intact behind escapes.
TEST(DevicesReport, DeviceTextIsHarmlessInBothDocuments) {
  struct Case {
    std::string in;
    std::string csvCell;
    std::string jsonText;  // the value as the document's text holds it
  };
  const std::string csi = "\xc2\x9b";       // C1 control sequence introducer
  const std::string rlo = "\xe2\x80\xae";   // right-to-left override
  const std::string lri = "\xe2\x81\xa6";   // left-to-right isolate
  const std::string lsep = "\xe2\x80\xa8";  // line separator
  const Case cases[] = {
      {"P1375", "P1375", R"j("P1375")j"},
      {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")", R"j("=HYPERLINK(\"http://x\")")j"},
      {"+1+1", "'+1+1", R"j("+1+1")j"},
      {"-2+3", "'-2+3", R"j("-2+3")j"},
      {"@SUM(A1)", "'@SUM(A1)", R"j("@SUM(A1)")j"},
      {"a=1", "a=1", R"j("a=1")j"},            // only the first character counts
      {"'=1", "''=1", R"j("'=1")j"},           // a ' of its own is kept
      {"\t=1", R"j(\x09=1)j", R"j("\t=1")j"},  // replaced, so no formula either
      {"\r=1", R"j(\x0d=1)j", R"j("\r=1")j"},
      {"\x1b[2J", R"j(\x1b[2J)j", R"j("\u001b[2J")j"},
      {"a\x7f", R"j(a\x7f)j", R"j("a\u007f")j"},
      {"a" + csi + "2J", R"j(a\x9b2J)j", R"j("a\u009b2J")j"},
      {"a" + rlo + "b", R"j(a\u202eb)j", R"j("a\u202eb")j"},
      {"a" + lri + "b", R"j(a\u2066b)j", R"j("a\u2066b")j"},
      {"a" + lsep + "b", "a" + lsep + "b", R"j("a\u2028b")j"},
      {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},
      {"S\xff", R"j(S\xff)j", R"j("S\\xff")j"},  // not UTF-8: the same text in both
  };
  for (const auto& c : cases) {
    Device d = deviceRow("Axis", c.in, "", "10.0.0.1");
    d.serial = c.in;
    d.firmware = c.in;
    d.hardwareId = c.in;
    auto rows = csv::parse(devicesCsv({d}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][1], c.csvCell) << c.in;
    EXPECT_EQ(rows[1][2], c.csvCell) << c.in;
    EXPECT_EQ(rows[1][3], "10.0.0.1");  // addresses as they are
    EXPECT_EQ(rows[0].size(), 9U);      // firmware and hardware_id only when asked for
    rows = csv::parse(devicesCsv({d}, true));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), 12U);
    EXPECT_EQ(rows[0][9], "firmware");
    EXPECT_EQ(rows[0][10], "hardware_id");
    EXPECT_EQ(rows[0][11], "on_network");
    EXPECT_EQ(rows[1][9], c.csvCell) << c.in;
    EXPECT_EQ(rows[1][10], c.csvCell) << c.in;

    std::string text = devicesJson({d}, RunInfo{});
    std::size_t at = text.find("\"model\": ");
    ASSERT_NE(at, std::string::npos);
    at += 9;
    EXPECT_EQ(text.substr(at, text.find(",\n", at) - at), c.jsonText) << c.in;
    // A program reads the value back as the device sent it.
    auto doc = nlohmann::json::parse(text);
    if (c.in != "S\xff") {
      EXPECT_EQ(doc["devices"][0]["model"], c.in);
    }
    EXPECT_FALSE(doc["devices"][0].contains("firmware"));
    doc = nlohmann::json::parse(devicesJson({d}, RunInfo{}, true));
    if (c.in != "S\xff") {
      EXPECT_EQ(doc["devices"][0]["firmware"], c.in);
      EXPECT_EQ(doc["devices"][0]["hardware_id"], c.in);
    }
  }
}

TEST(TestReport, OneObjectPerCheckWithCloudAndStatus) {
  const model::Option xovis{"Xovis", "xovis"}, isStatic{"Static IP", "static"};
  model::TestOutcome o;
  o.answers.sensor = &xovis;
  o.answers.network = &isStatic;
  o.answers.dnsServer = "10.23.0.1";
  o.answers.remoteMgrHost = "203.0.113.51";
  o.answers.remoteMgrPort = 443;
  o.results = {{"DNS", "pass", "OK", "AWS", 12},
               {"endpoints", "fail", "FAIL (error connecting to endpoint 1.2.3.4:443)", "AWS", 5000}};
  auto doc = nlohmann::json::parse(testJson(o, std::chrono::system_clock::from_time_t(0)));
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["started"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(doc["sensor"], "xovis");
  EXPECT_EQ(doc["network"], "static");
  EXPECT_EQ(doc["answers"]["dns_server"], "10.23.0.1");
  EXPECT_EQ(doc["answers"]["remote_manager_port"], 443);
  ASSERT_EQ(doc["tests"].size(), 2u);
  EXPECT_EQ(doc["tests"][0]["cloud"], "AWS");
  EXPECT_EQ(doc["tests"][1]["status"], "fail");
  EXPECT_EQ(doc["tests"][1]["duration_ms"], 5000);
}

}  // namespace
}  // namespace sitekit::report

namespace sitekit::report {
namespace {

model::Device camera(std::string ip) {
  model::Device d;
  d.ip = std::move(ip);
  d.vendor = "Hikvision";
  d.model = "DS-2CD2143G0-I";
  d.serial = "DS-2CD2143G0-I20190101AAWRC12345678";
  return d;
}

net::NetInterface storeLan() {
  net::NetInterface i;
  i.name = "eth0";
  i.addresses = {{"10.23.0.10", 24}, {"fe80::1", 64}};
  return i;
}

// The lines after the table: a device on another network with the
// settings it gave, then one that waits for its first password; nothing
// for devices on the network, activated or not saying.
TEST(CameraNotes, ForeignNetworkAndNotActivated) {
  model::Device far = camera("192.168.1.64");
  far.onNetwork = false;
  far.netmask = "255.255.255.0";
  far.gateway = "192.168.1.1";
  far.activated = false;
  model::Device bare = camera("192.168.1.65");
  bare.model = "\x1b[2J";
  bare.onNetwork = false;
  model::Device near = camera("10.23.0.64");
  near.onNetwork = true;
  near.activated = true;
  model::Device unsaid = camera("10.23.0.65");
  EXPECT_EQ(cameraNotes({near, far, unsaid, bare}, {storeLan()}),
            "Not on this network (10.23.0.0/24): Hikvision \\x1b[2J at 192.168.1.65 "
            "(its own settings)\n"
            "Not on this network (10.23.0.0/24): Hikvision DS-2CD2143G0-I at 192.168.1.64/24, "
            "gateway 192.168.1.1 (its own settings)\n"
            "Not activated: Hikvision DS-2CD2143G0-I at 192.168.1.64: set its first password "
            "before use\n");
  EXPECT_EQ(cameraNotes({near, unsaid}, {storeLan()}), "");
}

// The documents of --onvif and --cameras hold the network settings where
// the device said them; CSV has an on_network column.
TEST(CameraNotes, DocumentsCarryTheNetworkFields) {
  model::Device far = camera("192.168.1.64");
  far.onNetwork = false;
  far.netmask = "255.255.255.0";
  far.gateway = "192.168.1.1";
  far.dhcp = false;
  far.activated = false;
  model::Device near = camera("10.23.0.64");
  near.onNetwork = true;
  auto doc = nlohmann::json::parse(devicesJson({far, near}, RunInfo{}, true));
  const auto& f = doc["devices"][1];
  ASSERT_EQ(f["ip"], "192.168.1.64");
  EXPECT_EQ(f["on_network"], false);
  EXPECT_EQ(f["netmask"], "255.255.255.0");
  EXPECT_EQ(f["gateway"], "192.168.1.1");
  EXPECT_EQ(f["dhcp"], false);
  EXPECT_EQ(f["activated"], false);
  const auto& n = doc["devices"][0];
  EXPECT_EQ(n["on_network"], true);
  EXPECT_FALSE(n.contains("netmask") || n.contains("activated") || n.contains("dhcp"));
  doc = nlohmann::json::parse(devicesJson({far}, RunInfo{}));
  EXPECT_FALSE(doc["devices"][0].contains("on_network"));
  auto rows = csv::parse(devicesCsv({far, near}, true));
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[1][11], "true");
  EXPECT_EQ(rows[2][11], "false");
}

}  // namespace
}  // namespace sitekit::report
