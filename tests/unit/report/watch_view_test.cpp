// The renderings of a watch: the live frame and the JSON event lines.
#include "report/watch_view.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "base/display_width.h"
#include "base/text.h"
#include "report/devices.h"
#include "report/site_check.h"
#include "report/table.h"
#include "support/capture.h"
#include "support/device_row.h"

namespace sitekit::report {
namespace {

using namespace std::chrono_literals;
using model::Device;
using model::WatchRow;

// What the frame shows of t, as the C library formats local time (so the
// test holds in any time zone).
std::string localClock(model::WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::vector<std::string> texts(const std::vector<console::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text());
  return out;
}

// Lines of what printDevices prints, without its carriage returns.
std::vector<std::string> tableLines(const std::vector<Device>& ds, bool all) {
  testing::StdoutCapture cap;
  printDevices(ds, all);
  std::vector<std::string> out;
  std::istringstream in(cap.text());
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l[0] == '\r') l.erase(0, 1);
    out.push_back(l);
  }
  return out;
}

using testing::deviceRow;

const model::WallTime wall = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 7h + 30min;
const model::SteadyTime now = model::SteadyTime{} + 1000h;

// Four rows: an old one, a new one, a gone one, and a host without vendor.
struct Site {
  std::vector<WatchRow> rows;
  Site() {
    Device hidden = deviceRow("", "", "", "10.0.0.2");
    hidden.mac = "aa:bb:cc:00:00:02";
    hidden.macVendor = "Acme Nets";
    rows = {
        {deviceRow("Xovis", "PC2", "X9", "10.0.0.9"), wall + 1s, now - 50s, wall + 40s},
        {deviceRow("Axis", "M3045", "S5", "10.0.0.5"), wall + 2s, now - 60s, {}},
        {hidden, wall + 3s, now - 30s, {}},
        {deviceRow("Axis", "A100", "S4", "10.0.0.4"), wall + 4s, now - 3s, {}},
    };
  }
  std::vector<Device> devices() const {
    std::vector<Device> ds;
    for (const auto& r : rows) ds.push_back(r.device);
    return ds;
  }
};

TEST(WatchFrame, IsTheTableOfASingleRunWithFirstSeen) {
  console::setColours(false);
  const Site site;
  const WatchStatus status{2, 7s, false};
  for (bool all : {false, true}) {
    SCOPED_TRACE(all);
    Options opts;
    opts.all = all;
    std::vector<std::string> table = tableLines(site.devices(), all);
    // The rows in the table's order, and what their column shows.
    std::vector<std::string> seen = {localClock(wall + 4s), localClock(wall + 2s), "",
                                     "gone " + localClock(wall + 40s), ""};
    if (all) seen.insert(seen.end(), {localClock(wall + 3s), ""});
    ASSERT_EQ(table.size(), 2 + seen.size());

    std::vector<std::string> want = {
        all ? "Watching: 3 devices, search 2, next in 7 s" : "Watching: 2 devices, search 2, next in 7 s",
        "", table[0] + " First seen", std::string(109, '-')};
    for (std::size_t i = 0; i < seen.size(); ++i) {
      want.push_back(seen[i].empty() ? table[i + 2] : table[i + 2] + " " + seen[i]);
    }
    EXPECT_EQ(texts(watchFrame(site.rows, status, opts, {200, 50}, now)), want);
  }
}

TEST(WatchFrame, NewRowsAreBoldGoneRowsDimmedAndColoursOnlyWhenOn) {
  Site site;
  site.rows[0].foundAt = now - 1s;  // gone soon after it was found: dimmed all the same
  Options opts;
  console::setColours(true);
  std::vector<std::string> on = texts(watchFrame(site.rows, {1, 0s, true}, opts, {200, 50}, now));
  console::setColours(false);
  std::vector<std::string> off = texts(watchFrame(site.rows, {1, 0s, true}, opts, {200, 50}, now));
  ASSERT_EQ(on.size(), 9u);
  EXPECT_EQ(on[0], "Watching: 2 devices, search 1 running");
  EXPECT_EQ(on[2], "\x1b[1m" + off[2] + "\x1b[0m");
  EXPECT_EQ(on[4], "\x1b[1m" + off[4] + "\x1b[0m");  // Axis A100, found 3 s ago
  EXPECT_EQ(on[5], off[5]);                          // Axis M3045, found a minute ago
  EXPECT_EQ(on[7], "\x1b[2m" + off[7] + "\x1b[0m");  // Xovis, gone
  for (const auto& l : off) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
}

TEST(WatchFrame, ExpectedDevicesCountAndTheMissingOnesFollowTheTable) {
  console::setColours(false);
  Site site;
  ExpectedList list{"site.csv",
                    {{"Axis", "M3045", "S5", "10.0.0.5", 2},
                     {"Axis", "A100", "S4", "10.0.0.99", 3},  // moved
                     {"Xovis", "PC2", "X9", "10.0.0.9", 4},   // gone: missing
                     {"Vivotek", "", "", "", 5}}};
  Options opts;
  opts.expected = list;
  std::vector<std::string> frame = texts(watchFrame(site.rows, {4, 12s, false}, opts, {200, 50}, now));
  EXPECT_EQ(frame[0], "Watching: 2 devices, search 4, next in 12 s, found 2 of 4 expected");

  // The missing lines read as the site check prints them, in its order.
  std::vector<Device> present = {site.rows[1].device, site.rows[2].device, site.rows[3].device};
  std::string check = siteCheckText(checkSite(present, list), "site.csv", false);
  ASSERT_EQ(frame.size(), 11u);
  EXPECT_EQ(frame[8], "");
  for (std::size_t i : {9u, 10u}) {
    EXPECT_EQ(frame[i].rfind("missing", 0), 0u) << frame[i];
    EXPECT_NE(check.find("\n" + frame[i] + "\n"), std::string::npos) << frame[i];
  }
  EXPECT_NE(frame[9].find("Xovis"), std::string::npos);
  EXPECT_NE(frame[10].find("Vivotek"), std::string::npos);

  std::vector<WatchRow> one = {site.rows[3]};
  opts.expected.reset();
  EXPECT_EQ(texts(watchFrame(one, {1, 3s, false}, opts, {200, 50}, now))[0],
            "Watching: 1 device, search 1, next in 3 s");
}

TEST(WatchFrame, ATerminalTooShortGetsOneMoreLine) {
  console::setColours(false);
  std::vector<WatchRow> rows;
  for (int i = 0; i < 6; ++i) {
    rows.push_back({deviceRow("Axis", "M30", "S" + std::to_string(i), "10.0.0." + std::to_string(i + 1)),
                    wall, now - 1min, {}});
  }
  rows.push_back({deviceRow("Xovis", "PC2", "X", "10.0.1.1"), wall, now - 1min, {}});
  // Whole: status, blank, heading, rule, 6 rows, blank, 1 row, blank: 13 lines.
  struct Case {
    std::size_t rows;
    std::string last;  // "": no "more" line
  };
  const Case cases[] = {
      {13, ""},           {14, ""},
      {12, ""},           // only the last blank line is left out
      {11, "… 1 more"},   // the Xovis row and the blank lines around it
      {6, "… 6 more"},    // one Axis row shown
      {2, "… 7 more"},    // the status line alone above
      {1, ""},            // the status line alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<std::string> frame = texts(watchFrame(rows, {1, 5s, false}, {}, {200, c.rows}, now));
    EXPECT_EQ(frame.size(), std::min<std::size_t>(c.rows, 13));
    EXPECT_EQ(frame[0].rfind("Watching: 7 devices", 0), 0u);
    if (!c.last.empty()) {
      EXPECT_EQ(frame.back(), c.last);
    } else {
      EXPECT_EQ(frame.back().find("more"), std::string::npos);
    }
  }
  EXPECT_TRUE(watchFrame(rows, {}, {}, {200, 0}, now).empty());
}

// The text of a line without its SGR sequences.
std::string plain(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      i = s.find('m', i);
      continue;
    }
    out += s[i];
  }
  return out;
}

TEST(WatchFrame, LinesAreCutToTheTerminalsWidthAndDeviceTextIsSafe) {
  Site site;
  site.rows[3].device.vendor = "監視カメラ";  // five wide characters: ten columns
  site.rows[3].device.model = "Evil\x1b[2J\xe2\x80\xae";  // ESC, RIGHT-TO-LEFT OVERRIDE
  site.rows[3].device.serial = "\xff\x9b" "1";           // not UTF-8
  for (bool colours : {false, true}) {
    console::setColours(colours);
    for (std::size_t cols : {1u, 9u, 10u, 11u, 20u, 37u, 80u, 200u}) {
      SCOPED_TRACE(fmt::format("{} columns, colours {}", cols, colours));
      std::vector<std::string> frame =
          texts(watchFrame(site.rows, {3, 5s, false}, {}, {cols, 50}, now));
      ASSERT_EQ(frame.size(), 10u);  // the wide vendor's group sorts last
      for (const auto& l : frame) {
        std::string p = plain(l);
        EXPECT_LE(displayWidth(p), cols) << l;
        EXPECT_EQ(p.find('\x1b'), std::string::npos) << l;
        EXPECT_EQ(p.find("\xe2\x80\xae"), std::string::npos) << l;
        EXPECT_EQ(p, wellFormedUtf8(p)) << l;  // nothing cut inside a character
      }
      // The wide name is cut before a character that would not fit whole.
      if (cols == 9) {
        EXPECT_EQ(plain(frame[8]), "監視カメ");
      }
    }
  }
  console::setColours(false);
  std::string row = texts(watchFrame(site.rows, {3, 5s, false}, {}, {200, 50}, now))[8];
  EXPECT_EQ(row.rfind("監視カメラ", 0), 0u);
  EXPECT_NE(row.find("Evil\\x1b[2J\\u202e"), std::string::npos) << row;
  EXPECT_NE(row.find("\\xff\\x9b1"), std::string::npos) << row;
}

TEST(WatchEventLine, TheDeviceIsTheJsonReportsElement) {
  Device d = deviceRow("Axis\x1b]0;x\x07", "M3045\xe2\x80\xae", "S\xff", "10.0.0.5");
  d.otherIPs = {"fe80::5"};
  d.mac = "aa:bb:cc:00:00:05";
  d.foundBy = {"dnssd", "onvif"};
  d.identifiedBy = "onvif";
  d.firmware = "10.12";
  d.onNetwork = true;
  d.activated = false;
  const model::WallTime t = wall + 123ms;
  for (auto kind : {model::WatchEventKind::found, model::WatchEventKind::changed,
                    model::WatchEventKind::gone}) {
    for (bool details : {false, true}) {
      std::string line = watchEventLine({kind, t, d}, details);
      SCOPED_TRACE(line);
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.find('\n'), line.size() - 1);
      for (char c : line.substr(0, line.size() - 1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
      EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos);

      auto got = Json::parse(line);
      auto doc = Json::parse(documentText(devicesDocument({d}, {}, details)));
      std::vector<std::string> keys;
      for (const auto& [k, v] : got.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"event", "time", "device"}));
      EXPECT_EQ(got["event"], model::watchEventName(kind));
      EXPECT_EQ(got["time"], "2026-12-18T07:30:00.123Z");
      EXPECT_EQ(got["device"], doc["devices"][0]);  // ordered: the keys' order too
      EXPECT_EQ(got["device"]["vendor"], "Axis\x1b]0;x\x07");
      EXPECT_EQ(got["device"]["serial"], "S\\xff");
    }
  }
}

TEST(WatchSearchLine, ExactText) {
  EXPECT_EQ(watchSearchLine(1, wall + 123ms),
            "{\"event\":\"search\",\"time\":\"2026-12-18T07:30:00.123Z\",\"n\":1}\n");
  EXPECT_EQ(watchSearchLine(12, wall + 59s + 999999us),
            "{\"event\":\"search\",\"time\":\"2026-12-18T07:30:59.999Z\",\"n\":12}\n");
  EXPECT_EQ(isoTime(wall + 999ms), "2026-12-18T07:30:00Z");
}

}  // namespace
}  // namespace sitekit::report
