#include "report/table.h"

#include <gtest/gtest.h>

#include "support/capture.h"

namespace sitekit::report {
namespace {

const std::string heading =
    "Vendor          Model                Serial #             Primary IP           Secondary IP "
    "       \n" +
    std::string(95, '-') + "\n";

TEST(Table, GroupsSortsAndFillsDashes) {
  console::setColours(false);
  testing::StdoutCapture cap;
  printDevices({
      {"192.168.1.10", {}, "Xovis", "PC2", "X1"},
      {"10.0.0.2", {}, "", "ignored", ""},
      {"192.168.1.10", {"fe80::1", "10.9.9.9"}, "Axis", "M3045", ""},
      {"192.168.1.9", {"fe80::9"}, "Axis", "M3045", "S9"},
      {"10.0.0.1", {}, "Axis", "A100", "S1"},
      {"10.0.0.3", {}, "Korrindale", "", "K1"},
  });
  const std::string want =
      heading +
      "\rAxis            A100                 S1                   10.0.0.1             -       "
      "            \n"
      "\rAxis            M3045                S9                   192.168.1.9          -       "
      "            \n"
      // An IPv6 link-local address is no Secondary IP: it needs a zone.
      "\rAxis            M3045                -                    192.168.1.10         10.9.9.9"
      "            \n"
      "\n"
      "\rKorrindale                           K1                   10.0.0.3             -       "
      "            \n"
      "\n"
      "\rXovis           PC2                  X1                   192.168.1.10         -       "
      "            \n"
      "\n";
  EXPECT_EQ(cap.text(), want);
}

TEST(Table, NoDevicesGivesHeadingOnlyAndBoldOnTerminals) {
  testing::StdoutCapture cap;
  console::setColours(true);
  printDevices({});
  console::setColours(false);
  EXPECT_EQ(cap.text(), "\x1b[1m" + heading.substr(0, heading.find('\n') + 1) + "\x1b[0m" +
                            std::string(95, '-') + "\n");
}

TEST(Table, DeviceTextCannotReachTheTerminalRaw) {
  console::setColours(false);
  testing::StdoutCapture cap;
  printDevice({"10.0.0.1", {}, "Evil\x1b[2J", "\x1b]0;t\x07", "\xc2\x9b" "1"});
  std::string out = cap.text();
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(out.find("Evil\\x1b[2J"), std::string::npos);
}

TEST(Truncate, CutsAtBytesWithEllipsisOnCharacterBoundary) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNO", 15, "ABCDEFGHIJKLMNO"},   // 15: whole
      {"ABCDEFGHIJKLMNOP", 15, "ABCDEFGHIJKLMN…"},  // 16: 14 and "…"
      {"", 20, ""},
      {"ABCDEFGHIJKLMé…xyz", 15, "ABCDEFGHIJKLM…"},  // byte 14 would split "é"
  };
  for (const auto& c : cases) EXPECT_EQ(truncate(c.in, c.max), c.want) << c.in;
}

TEST(CompareIPs, NumericFamilyAndNonAddresses) {
  EXPECT_TRUE(compareIPs("192.168.1.9", "192.168.1.10"));
  EXPECT_FALSE(compareIPs("192.168.1.10", "192.168.1.9"));
  EXPECT_TRUE(compareIPs("255.255.255.255", "fe80::1"));  // IPv4-mapped sorts low
  EXPECT_TRUE(compareIPs("::1", "10.0.0.1"));             // ... but above ::
  EXPECT_TRUE(compareIPs("junk", "0.0.0.0"));
  EXPECT_FALSE(compareIPs("junk", "other"));
  EXPECT_FALSE(compareIPs("10.0.0.1", "10.0.0.1"));
}

}  // namespace
}  // namespace sitekit::report
