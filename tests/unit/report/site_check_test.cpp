// The expected-list reader (CSV and an earlier JSON report) and the site
// check that compares a run's records with it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "base/csv.h"
#include "discover/merge.h"
#include "report/devices.h"
#include "report/expected.h"
#include "report/site_check.h"
#include "support/device_row.h"

namespace sitekit::report {
namespace {

using model::Device;

using testing::deviceRow;

TEST(ExpectedList, ReadsCsvWithCommentsQuotesAnyColumnOrderAndEmptyFields) {
  auto l = parseExpected(
      "# store 114, ground floor\r\n"
      "Serial , VENDOR,model,IP\r\n"  // names without case
      "\r\n"
      "B8A44F1A0021,Axis,P1375,010.23.0.21\r\n"
      "  # the entrance\n"
      ",\"Odd, \"\"Co\"\"\",,\n"
      "80:1F:12:D0:00:51,Xovis,PC2S,fe80:0::1",
      "site.csv");
  ASSERT_TRUE(l) << l.error().text();
  ASSERT_EQ(l->devices.size(), 3u);
  const ExpectedDevice& a = l->devices[0];
  EXPECT_EQ(a.vendor, "Axis");
  EXPECT_EQ(a.serial, "B8A44F1A0021");
  EXPECT_EQ(a.ip, "10.23.0.21");  // canonical, leading zeros read as decimal
  EXPECT_EQ(a.line, 4);
  EXPECT_EQ(l->devices[1].vendor, "Odd, \"Co\"");
  EXPECT_EQ(l->devices[1].model, "");
  EXPECT_EQ(l->devices[1].line, 6);
  EXPECT_EQ(l->devices[2].ip, "fe80::1");
  EXPECT_EQ(l->source, "site.csv");

  auto onlyVendor = parseExpected("vendor\nAxis\n", "v.csv");
  ASSERT_TRUE(onlyVendor) << onlyVendor.error().text();
  EXPECT_EQ(onlyVendor->devices.size(), 1u);
}

TEST(ExpectedList, RefusesMalformedTextNamingFileLineAndFault) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "s.csv: the file is empty"},
      {" \r\n\n", "s.csv: the file is empty"},
      {"\xef\xbb\xbf", "s.csv: the file is empty"},  // a byte-order mark alone
      {"# only a comment\n", "s.csv: no header line (vendor,model,serial,ip)"},
      {"vendor,model,serail\n",
       "s.csv:1: unknown column \"serail\" (the columns are vendor, model, serial, ip)"},
      {"model,serial\n", "s.csv:1: the header has no \"vendor\" column"},
      {"vendor,ip,vendor\n", "s.csv:1: column \"vendor\" appears twice"},
      {"vendor,model\nAxis,\"P1375\n", "s.csv:2: quote at column 6 is never closed"},
      {"vendor,model\nAxis,\"P1\"375\n", "s.csv:2: text after the closing quote at column 10"},
      {"vendor,model\nAxis,P1\"375\n", "s.csv:2: quote inside an unquoted field at column 8"},
      {"vendor,model\nAxis\n", "s.csv:2: 1 fields, but the header names 2 columns"},
      {"vendor,model\n,P1375\n", "s.csv:2: vendor is empty"},
      {"vendor,ip\nAxis,10.23.0.256\n", "s.csv:2: \"10.23.0.256\" is not an IP address"},
      {"vendor,ip\nAxis,fe80::1%eth0\n", "s.csv:2: \"fe80::1%eth0\" is not an IP address"},
      {"vendor\n# ok\nAxis \xff\n", "s.csv:3: byte 0xff is not UTF-8 text"},
      {"vendor\nA\xc3(\n", "s.csv:2: byte 0xc3 is not UTF-8 text"},
      {"vendor\n" + std::string(10 * 1024 * 1024, 'a') + "\n",
       "s.csv:2: line longer than 4096 bytes"},
      {"{\"schema\": 1,\n \"devices\": [\n}", "s.csv:3: not valid JSON: "},
      {"{\"schema\": 1}", "s.csv: not a device report: no \"devices\" list"},
      {"{\"schema\": 1E999999, \"devices\": []}", "s.csv: not valid JSON: "},
      {"{\"schema\": 2, \"devices\": []}", "s.csv: not a device report of schema 1"},
      {"{\"schema\": 1, \"devices\": [{\"vendor\": 7}]}",
       "s.csv: device 1: \"vendor\" is not a text"},
      {"{\"schema\": 1, \"devices\": [{\"vendor\": \"Axis\", \"ip\": \"x\"}]}",
       "s.csv: device 1: \"x\" is not an IP address"},
      // One device named twice: the verdicts could not tell the lines apart.
      {"vendor,serial\nAxis,S1\n# again\nAXIS , S1\n",
       "s.csv:4: the same device as line 2 (vendor and serial number)"},
      {"vendor,model,ip\nAxis,P1,10.0.0.5\nAxis,p1,010.0.0.5\n",
       "s.csv:3: the same device as line 2 (vendor, model and address)"},
      {"{\"schema\": 1, \"devices\": [{\"vendor\": \"Axis\", \"serial\": \"S1\"}, {\"vendor\": "
       "\"\"},"
       " {\"vendor\": \"axis \", \"serial\": \"S1\"}]}",
       "s.csv: device 3: the same device as device 1 (vendor and serial number)"},
  };
  for (const auto& c : cases) {
    auto l = parseExpected(c.text, "s.csv");
    ASSERT_FALSE(l) << c.text.substr(0, 80);
    EXPECT_EQ(l.error().text().substr(0, c.error.size()), c.error) << c.text.substr(0, 80);
  }
  // Device text never reaches the terminal raw.
  auto esc = parseExpected("vendor,\x1b[2J\n", "s.csv");
  ASSERT_FALSE(esc);
  EXPECT_EQ(esc.error().text().find('\x1b'), std::string::npos) << esc.error().text();
}

TEST(ExpectedList, TwoDevicesThatLookAlikeAreNoRepeat) {
  auto l = parseExpected(
      "vendor,model,serial,ip\n"
      "Axis,M1,0000000000,\n"
      "Vivotek,FD1,0000000000,\n"  // another maker's placeholder serial number
      "Axis,P1375,,\n"
      "Axis,P1375,,\n"  // two such cameras, somewhere
      "Axis,P1375,,10.0.0.5\n"
      "Axis,P1375,,10.0.0.6\n"
      "Axis,M1,abc,\n"
      "Axis,M1,ABC,\n",  // serial numbers that differ in case: two devices, as merged
      "s.csv");
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->devices.size(), 8u);
}

TEST(ExpectedList, ReadsAnEarlierJsonReportLeavingOutHostsWithoutVendor) {
  Device axis = deviceRow("Axis", "P1375", "B8A44F1A0021", "10.23.0.21");
  axis.otherIPs = {"fe80::1"};
  Device plain = deviceRow("", "", "", "10.23.0.60");
  std::string doc = devicesJson({axis, plain}, RunInfo{});
  auto l = parseExpected(doc, "visit.json");
  ASSERT_TRUE(l) << l.error().text();
  ASSERT_EQ(l->devices.size(), 1u);
  EXPECT_EQ(l->devices[0].serial, "B8A44F1A0021");
  EXPECT_EQ(l->devices[0].ip, "10.23.0.21");
  // A report with a site check of its own reads the same.
  auto withCheck = nlohmann::json::parse(doc);
  withCheck["site_check"] = {{"match", true}};
  EXPECT_TRUE(parseExpected(withCheck.dump(), "v.json"));
}

TEST(ExpectedList, ReadsRegularFilesOnly) {
  char dir[] = "/tmp/sitekit-expected-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/site.csv";
  std::ofstream(path) << "vendor,serial\nAxis,B8A44F1A0021\n";
  std::string link = std::string(dir) + "/link.csv";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  for (const std::string& p : {path, link}) {
    auto l = readExpected(p);
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ(l->devices.size(), 1u);
  }

  std::string fifo = std::string(dir) + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {std::string(dir), fifo, std::string("/dev/null")}) {
    auto refused = readExpected(p);  // a FIFO without a writer: at once
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(refused.error().text(), p + ": not a regular file");
  }
  auto none = readExpected(std::string(dir) + "/none.csv");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find("none.csv: "), std::string::npos);
  for (const std::string& p : {path, link, fifo}) std::remove(p.c_str());
  ::rmdir(dir);
}

ExpectedList list(std::vector<ExpectedDevice> ds) {
  return ExpectedList{"site.csv", std::move(ds)};
}

TEST(SiteCheck, FoundMovedMissingAndUnexpected) {
  Device axis = deviceRow("Axis", "P1375", "B8A44F1A0021", "10.23.0.21");
  Device moved = deviceRow("Korrindale", "PC-2", "KD2B0032", "10.23.0.39");
  Device byModel = deviceRow("Vivotek", "FD9189-HT", "", "10.23.0.41");
  Device second = deviceRow("Axis", "M3106", "ACCC8E5E0022", "fe80::22");
  second.otherIPs = {"10.23.0.22"};
  Device stranger = deviceRow("Larkfield Audio", "LA-10", "LF100043", "10.23.0.43");
  Device plain = deviceRow("", "", "", "10.23.0.60");
  auto c = checkSite({axis, moved, byModel, second, stranger, plain},
                     list({{"Axis", "P1375", "B8A44F1A0021", "10.23.0.21", 2},
                           {"Korrindale", "PC-2", "KD2B0032", "10.23.0.32", 3},
                           {"VIVOTEK", "fd9189-ht", "", "10.23.0.41", 4},
                           {"Axis", "", "ACCC8E5E0022", "10.23.0.22", 5},  // a second address
                           {"Xovis", "PC2S", "80:1F:12:D0:00:51", "10.23.0.51", 6},
                           {"Vivotek", "FD9189-HT", "", "10.23.0.45", 7}}));
  ASSERT_EQ(c.verdicts.size(), 7u);
  std::vector<Verdict> want = {Verdict::found,     Verdict::moved,   Verdict::found,
                               Verdict::found,     Verdict::missing, Verdict::missing,
                               Verdict::unexpected};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(c.verdicts[i].verdict, want[i]) << i;
  EXPECT_EQ(c.verdicts[1].device.ip, "10.23.0.39");
  EXPECT_EQ(c.verdicts[1].expected.ip, "10.23.0.32");
  EXPECT_EQ(c.verdicts[6].device.serial, "LF100043");
  EXPECT_EQ(c.summary(), "Site check: 3 found, 1 moved, 2 missing, 1 unexpected");
  EXPECT_FALSE(c.matches());
}

TEST(SiteCheck, SerialLinesClaimFirstAndEachDeviceMatchesOnce) {
  Device a = deviceRow("Axis", "P1375", "S1", "10.0.0.1");
  Device b = deviceRow("Axis", "P1375", "S2", "10.0.0.2");
  // The vendor-and-model line without address would take the first Axis,
  // but a serial line wants it; two identical lines need two devices.
  auto c = checkSite({a, b}, list({{"Axis", "P1375", "", "", 1},
                                   {"Axis", "", "S1", "", 2},
                                   {"Axis", "P1375", "", "", 3}}));
  ASSERT_EQ(c.verdicts.size(), 3u);
  EXPECT_EQ(c.verdicts[0].verdict, Verdict::found);
  EXPECT_EQ(c.verdicts[0].device.serial, "S2");
  EXPECT_EQ(c.verdicts[1].device.serial, "S1");
  EXPECT_EQ(c.verdicts[2].verdict, Verdict::missing);

  EXPECT_TRUE(
      checkSite({a, deviceRow("", "", "", "10.0.0.9")}, list({{"Axis", "", "S1", "", 1}})).matches());
  auto empty = checkSite({}, list({}));
  EXPECT_TRUE(empty.matches());
  EXPECT_EQ(empty.summary(), "Site check: 0 found, 0 moved, 0 missing, 0 unexpected");
}

// The verdicts of lines in every order of the list, each as "<line's
// texts> <verdict> <address of the device found>", sorted; they must be
// the same for every order, and are returned.
std::vector<std::string> verdictsInEveryOrder(const std::vector<Device>& ds,
                                              std::vector<ExpectedDevice> lines) {
  std::sort(lines.begin(), lines.end(),
            [](const auto& a, const auto& b) { return a.line < b.line; });
  std::optional<std::vector<std::string>> first;
  do {
    SiteCheck c = checkSite(ds, list(lines));
    std::vector<std::string> got;
    for (const auto& v : c.verdicts) {
      got.push_back(fmt::format("{},{},{},{} {} {}", v.expected.vendor, v.expected.model,
                                v.expected.serial, v.expected.ip, verdictName(v.verdict),
                                v.device.ip));
    }
    std::sort(got.begin(), got.end());
    if (!first) {
      first = got;
    } else {
      EXPECT_EQ(got, *first);
    }
  } while (std::next_permutation(lines.begin(), lines.end(),
                                 [](const auto& a, const auto& b) { return a.line < b.line; }));
  return *first;
}

// Lists whose lines a greedy walk in list order pairs badly: the check finds
// as many lines as can be found, whatever the order of the list.
TEST(SiteCheck, PairsSoThatMostLinesAreFoundInAnyOrder) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Device> devices;
    std::vector<ExpectedDevice> lines;
    Lines want;
  };
  Device viv41 = deviceRow("Vivotek", "FD9189-HT", "", "10.23.0.41");
  Device viv45 = deviceRow("Vivotek", "FD9189-HT", "", "10.23.0.45");
  Device m1 = deviceRow("Axis", "M1", "", "10.0.0.9");
  m1.otherIPs = {"10.0.0.5"};  // an address that a device still answers at
  Device m2 = deviceRow("Axis", "M2", "", "10.0.0.5");
  const Case cases[] = {
      {"a line without address would take the one device at the other's address",
       {viv41, viv45},
       {{"Vivotek", "FD9189-HT", "", "", 1}, {"Vivotek", "FD9189-HT", "", "10.23.0.41", 2}},
       Lines{"Vivotek,FD9189-HT,, found 10.23.0.45",
             "Vivotek,FD9189-HT,,10.23.0.41 found 10.23.0.41"}},
      {"a vendor line would take the one device of a model line",
       {deviceRow("Axis", "P1375", "", "10.0.0.21"), deviceRow("Axis", "Q1615", "", "10.0.0.42")},
       {{"Axis", "", "", "", 1}, {"Axis", "P1375", "", "", 2}},
       Lines{"Axis,,, found 10.0.0.42", "Axis,P1375,, found 10.0.0.21"}},
      {"an address line takes a device another line needs, and moves on",
       {m1, m2},
       {{"Axis", "", "", "10.0.0.5", 1}, {"Axis", "M1", "", "", 2}},
       Lines{"Axis,,,10.0.0.5 found 10.0.0.5", "Axis,M1,, found 10.0.0.9"}},
      {"lines alike: as many found as there are such devices",
       {deviceRow("Axis", "P1375", "", "10.0.0.21"), deviceRow("Axis", "P1375", "", "10.0.0.22")},
       {{"Axis", "P1375", "", "", 1}, {"axis", "p1375", "", "", 2}, {"Axis", "P1375", "", "", 3}},
       Lines{"Axis,P1375,, found 10.0.0.21", "Axis,P1375,, found 10.0.0.22",
             "axis,p1375,, missing "}},
      {"a serial line before a vendor line, which finds what is left",
       {deviceRow("Axis", "P1375", "S1", "10.0.0.21"), deviceRow("Axis", "P1375", "S2", "10.0.0.22")},
       {{"Axis", "", "", "", 1}, {"Axis", "", "S2", "10.0.0.99", 2}, {"Axis", "P1375", "", "", 3}},
       Lines{"Axis,,, missing ", "Axis,,S2,10.0.0.99 moved 10.0.0.22",
             "Axis,P1375,, found 10.0.0.21"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lines got = verdictsInEveryOrder(c.devices, c.lines);
    std::sort(got.begin(), got.end());
    Lines want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

TEST(SiteCheck, SerialLineFitsOnlyItsVendor) {
  Device axis = deviceRow("Axis", "M1", "0000000000", "10.0.0.5");
  auto c = checkSite({axis}, list({{"Vivotek", "FD9189-HT", "0000000000", "10.0.0.5", 2}}));
  ASSERT_EQ(c.verdicts.size(), 2u);
  EXPECT_EQ(c.verdicts[0].verdict, Verdict::missing);
  EXPECT_EQ(c.verdicts[1].verdict, Verdict::unexpected);
  std::string text = siteCheckText(c, "site.csv", false);
  EXPECT_NE(text.find("\nunexpected  Axis            M1   "), std::string::npos) << text;
  // The same vendor, spelt otherwise, is found; a serial number spelt in
  // another case is another device's, as the merge has it.
  EXPECT_TRUE(checkSite({axis}, list({{"AXIS ", "", "0000000000", "", 2}})).matches());
  Device lower = deviceRow("Axis", "M1", "abc", "10.0.0.6");
  EXPECT_EQ(checkSite({lower}, list({{"Axis", "", "ABC", "", 2}})).summary(),
            "Site check: 0 found, 0 moved, 1 missing, 1 unexpected");
}

// A camera whose web server does not listen on IPv6 gives a second row for
// its IPv6 answer, with its vendor alone: with the camera's MAC address it
// is the camera, not a stranger.
TEST(SiteCheck, ASecondRowOfAFoundDeviceIsNotUnexpected) {
  Device cam = deviceRow("Axis", "M3057-PLVE", "ACCC8E5E0024", "10.23.0.24");
  cam.mac = "ac:cc:8e:5e:00:24";
  Device second = deviceRow("Axis", "", "", "fe80::aecc:8eff:fe5e:24");
  second.mac = "AC:CC:8E:5E:00:24";
  Device other = deviceRow("Axis", "", "", "fe80::1");
  other.mac = "02:00:00:00:00:01";
  ExpectedList l = list({{"Axis", "M3057-PLVE", "ACCC8E5E0024", "10.23.0.24", 2}});
  auto c = checkSite({cam, second}, l);
  EXPECT_TRUE(c.matches()) << c.summary();
  EXPECT_EQ(c.verdicts.size(), 1u);
  // Without MAC addresses, or with another one, it is a device of its own.
  Device unknown = second;
  unknown.mac.clear();
  EXPECT_EQ(checkSite({cam, unknown}, l).unexpected, 1);
  EXPECT_EQ(checkSite({cam, other}, l).unexpected, 1);
  // Listed by its address, the second row is found like any device.
  auto both = checkSite({cam, second}, list({{"Axis", "M3057-PLVE", "ACCC8E5E0024", "", 2},
                                             {"Axis", "", "", "fe80::aecc:8eff:fe5e:24", 3}}));
  EXPECT_EQ(both.summary(), "Site check: 2 found, 0 moved, 0 missing, 0 unexpected");
}

// What one visit wrote, read as the next visit's list, finds every device
// of that visit: texts with controls, formulas and bytes that are not UTF-8
// included, from the JSON, the CSV and the CSV with a site check.
TEST(SiteCheck, AReportReadBackAsTheListFindsEveryDevice) {
  Device bad = deviceRow("Axis", "P1375", "S\xff\xfe", "10.0.0.21");
  const std::string csi = "\xc2\x9b";  // C1 control sequence introducer
  Device escapes = deviceRow("VIVOTEK " + csi, "\x1b[2J\x1b]0;t\x07", "\x1b[31mS" + csi, "10.0.0.76");
  Device formula = deviceRow("=HYPERLINK(\"http://x\",\"y\")", "@SUM(1+2)", "-2+3", "10.0.0.91");
  Device quoted = deviceRow("'Quoted", "'=M", "''S", "10.0.0.92");
  Device second = deviceRow("Axis", "", "", "fe80::1");
  Device plain = deviceRow("", "", "", "10.0.0.60");
  plain.mac = "02:00:00:00:00:60";
  const std::vector<Device> visit = {bad, escapes, formula, quoted, second, plain};
  // That visit's check missed a sensor: it stays on the list, at its address.
  SiteCheck earlier = checkSite(visit, list({{"Xovis", "", "X1", "10.0.0.52", 2}}));
  struct Report {
    const char* what;
    std::string text;
    std::size_t devices;  // the host without vendor is none of the site's
    const char* summary;
  };
  const Report reports[] = {
      {"json", devicesJson(visit, RunInfo{}), 5,
       "Site check: 5 found, 0 moved, 0 missing, 0 unexpected"},
      {"csv", devicesCsv(visit), 5, "Site check: 5 found, 0 moved, 0 missing, 0 unexpected"},
      {"csv with a site check", siteCheckCsv(visit, earlier), 6,
       "Site check: 5 found, 0 moved, 1 missing, 0 unexpected"},
      {"json with firmware", devicesJson(visit, RunInfo{}, true), 5,
       "Site check: 5 found, 0 moved, 0 missing, 0 unexpected"},
      {"csv with firmware and a site check", siteCheckCsv(visit, earlier, true), 6,
       "Site check: 5 found, 0 moved, 1 missing, 0 unexpected"},
  };
  for (const auto& r : reports) {
    SCOPED_TRACE(r.what);
    auto l = parseExpected(r.text, "visit");
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ(l->devices.size(), r.devices);
    auto c = checkSite(visit, *l);
    EXPECT_EQ(c.summary(), r.summary);
    if (r.devices == 6) {
      EXPECT_EQ(l->devices.back().ip, "10.0.0.52");
    }
  }
}

// What a run found, merged as discovery merges it, written as CSV and as
// JSON and read back as the next visit's list, finds every device of that
// run and nothing else, whatever its texts hold: one rule compares texts in
// the merge, the reader and the site check, so each sees the same devices.
struct DeviceSet {
  const char* what;
  std::vector<Device> records;  // as the identification yields them
  int devices;                  // the devices of the site once merged
};

TEST(SiteCheck, DeviceSetsWithHostileTextsReadBackWhole) {
  const std::string rlo = "\xe2\x80\xae";  // U+202E, right-to-left override
  const std::string nbsp = "\xc2\xa0";
  const DeviceSet sets[] = {
      {"a vendor that begins with #",
       {deviceRow("#Acme", "M1", "S1", "10.0.0.1"), deviceRow("  # Acme", "M1", "", "10.0.0.2"),
        deviceRow("Axis", "#P", "#S", "10.0.0.3")},
       3},
      {"padded fields (a UPnP field, a name/Acme%20 scope)",
       {deviceRow("Acme ", "M1 ", " S1 ", "10.0.0.1"), deviceRow(" Acme", " M2", "", "10.0.0.2"),
        deviceRow("Acme" + nbsp, "M3\t", "S3" + nbsp, "10.0.0.3")},
       3},
      {"quotes and formulas",
       {deviceRow("'Acme", "'=M", "''S", "10.0.0.1"), deviceRow("=Acme", "+M", "-1", "10.0.0.2"),
        deviceRow(" =Acme", nbsp + "@M", "\xef\xbc\x9d" "1", "10.0.0.3"),
        deviceRow("' =x", "' ''=", " ''=", "10.0.0.4")},
       4},
      {"control and bidi characters",
       {deviceRow("Ac\x1b[2Jme", "M\r\n1", "S\x07" "1", "10.0.0.1"),
        deviceRow("Acme" + rlo + "gpj", "\xc2\x9b" "M", "\tS2", "10.0.0.2"),
        deviceRow("\x01", "M", "S3", "10.0.0.3")},
       3},
      {"bytes that are not UTF-8",
       {deviceRow("Acme\xff", "M\xc3", "S\xfe\xff", "10.0.0.1"), deviceRow("\xc0\xaf", "", "", "10.0.0.2")},
       2},
      {"serial numbers that differ in case alone are two devices",
       {deviceRow("Acme", "M1", "abc", "10.0.0.1"), deviceRow("Acme", "M1", "ABC", "10.0.0.2"),
        deviceRow("ACME", "M1", "abc", "10.0.0.1")},  // the first again: the vendor's case is no matter
       2},
      {"the same device under padded names is one",
       {deviceRow("Acme", "M1", "S1", "10.0.0.1"), deviceRow("acme ", "", " S1", "fe80::1")},
       1},
      {"texts longer than a list's line, the more so escaped",
       {deviceRow(std::string(3000, '\xff'), std::string(3000, 'M'), "S1", "10.0.0.1")},
       1},
      {"a vendor of white space alone is no vendor",
       {deviceRow("Acme", "M1", "S1", "10.0.0.1"), deviceRow(" ", "M2", "S2", "10.0.0.2"),
        deviceRow(nbsp, "", "", "10.0.0.3"), deviceRow("", "", "", "10.0.0.4")},
       1},
  };
  for (const DeviceSet& set : sets) {
    SCOPED_TRACE(set.what);
    const std::vector<Device> ds = discover::mergeDevices(set.records);
    const std::pair<const char*, std::string> reports[] = {
        {"csv", devicesCsv(ds)},
        {"json", devicesJson(ds, RunInfo{})},
        {"csv with firmware", devicesCsv(ds, true)},
    };
    for (const auto& [form, text] : reports) {
      SCOPED_TRACE(form);
      auto l = parseExpected(text, "visit");
      ASSERT_TRUE(l) << l.error().text() << "\n" << text;
      EXPECT_EQ(static_cast<int>(l->devices.size()), set.devices) << text;
      SiteCheck c = checkSite(ds, *l);
      EXPECT_EQ(c.summary(), fmt::format("Site check: {} found, 0 moved, 0 missing, 0 unexpected",
                                         set.devices))
          << text;
    }
  }
}

TEST(SiteCheck, TextJsonAndCsvCarryTheVerdicts) {
  Device moved = deviceRow("Korrindale", "PC-2", "KD2B0032", "10.23.0.39");
  Device stranger = deviceRow("Odd\x1b[2J", "LA-10", "", "10.23.0.43");
  Device plain = deviceRow("", "", "", "10.23.0.60");
  ExpectedList l = list({{"Korrindale", "", "KD2B0032", "10.23.0.32", 2},
                         {"Xovis", "PC2S", "80:1F", "10.23.0.51", 3}});
  auto c = checkSite({moved, stranger, plain}, l);

  std::string text = siteCheckText(c, "site.csv", false);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.rfind("Site check against site.csv\nVerdict     Vendor", 0), 0u) << text;
  EXPECT_NE(text.find("\nmoved       Korrindale      PC-2                 KD2B0032             "
                      "10.23.0.32           10.23.0.39          \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nmissing     Xovis           PC2S                 80:1F                "
                      "10.23.0.51           -                   \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nunexpected  Odd\\x1b[2J"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nSite check: 0 found, 1 moved, 1 missing, 1 unexpected\n"),
            std::string::npos);

  Json j = siteCheckJson(c, "site.csv");
  EXPECT_EQ(j["expected"], "site.csv");
  EXPECT_EQ(j["match"], false);
  EXPECT_EQ(j["summary"]["moved"], 1);
  EXPECT_EQ(j["verdicts"][0]["expected"]["ip"], "10.23.0.32");
  EXPECT_EQ(j["verdicts"][0]["found"]["ip"], "10.23.0.39");
  EXPECT_TRUE(j["verdicts"][1]["found"].is_null());
  EXPECT_TRUE(j["verdicts"][2]["expected"].is_null());

  auto rows = csv::parse(siteCheckCsv({moved, stranger, plain}, c));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].back(), "verdict");
  EXPECT_EQ(rows[0][rows[0].size() - 2], "expected_ip");
  auto verdictOf = [&](std::size_t i) { return rows[i].back(); };
  EXPECT_EQ(rows[1][0], "Korrindale");
  EXPECT_EQ(verdictOf(1), "moved");
  EXPECT_EQ(rows[1][rows[1].size() - 2], "10.23.0.32");
  EXPECT_EQ(verdictOf(2), "unexpected");
  EXPECT_EQ(verdictOf(3), "");  // a host without vendor has none
  EXPECT_EQ(rows[4][0], "Xovis");
  EXPECT_EQ(rows[4][3], "");  // not found: no address of its own
  EXPECT_EQ(verdictOf(4), "missing");
  for (const auto& r : rows) EXPECT_EQ(r.size(), rows[0].size());

  // A missing device's texts come from the list, and are written as safely.
  auto formula = csv::parse(siteCheckCsv({}, checkSite({}, list({{"=cmd", "+M", "-S", "", 2}}))));
  ASSERT_EQ(formula.size(), 2u);
  EXPECT_EQ(formula[1][0], "'=cmd");
  EXPECT_EQ(formula[1][1], "'+M");
  EXPECT_EQ(formula[1][2], "'-S");
}

}  // namespace
}  // namespace sitekit::report
