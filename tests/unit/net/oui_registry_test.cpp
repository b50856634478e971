#include "net/oui_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace sitekit::net {
namespace {

// Excerpts in the registry files' own form: CRLF, quoted fields with commas
// and line breaks, the MA-M and MA-S blocks inside an MA-L that the
// registration authority holds.
const char* const ouiCsv =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-L,B8A44F,Axis Communications AB,Emdalav\xc3\xa4gen 14 LUND  SE 22369 \r\n"
    "MA-L,0002D1,\"Vivotek, Inc.\",\"5F-1, 168-1, Lien-Chen Rd,   TW  \"\r\n"
    "MA-L,70B3D5,IEEE Registration Authority,\"445 Hoes Lane\r\nPiscataway NJ US 08554 \"\r\n"
    "MA-L,ZZ0000,Not hex,somewhere\r\n"
    "MA-L,00408C\r\n"
    "MA-L,0040,Too short,somewhere\r\n";
const char* const mamCsv =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-M,70B3D5F,Medium Block Ltd,somewhere\r\n";
const char* const oui36Csv =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-S,70B3D5F2F,TELEPLATFORMS,\"Polbina st., 3/1 Moscow  RU 109388 \"\r\n";

TEST(OuiRegistry, LongestAssignmentWins) {
  OuiRegistry r;
  EXPECT_EQ(r.add(ouiCsv), 3u);  // not hex, no organization, too short
  EXPECT_EQ(r.add(oui36Csv), 0u);
  EXPECT_EQ(r.add(mamCsv), 0u);
  struct Case {
    const char* mac;
    const char* maker;
  } cases[] = {
      {"b8:a4:4f:1a:00:21", "Axis Communications AB"},
      {"00-02-D1-A3-00-41", "Vivotek, Inc."},
      {"70b3d5f2f123", "TELEPLATFORMS"},                     // MA-S
      {"70:b3:d5:f0:00:01", "Medium Block Ltd"},             // MA-M
      {"70:b3:d5:00:00:01", "IEEE Registration Authority"},  // MA-L
      {"02:5b:00:00:00:01", ""},                             // not assigned
      {"b8:a4:4f:1a:00", ""},                                // too short
      {"b8:a4:4f:1a:00:2g", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(r.makerOf(c.mac), c.maker) << c.mac;
}

// The registry's files as ieee-data ships them: the legacy IAB blocks of
// iab.csv lie inside MA-L blocks that the registration authority holds.
TEST(OuiRegistry, ReadsEveryFileOfTheDirectoryIabIncluded) {
  std::string dir = ::testing::TempDir() + "ieee-data";
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  };
  const std::string header = "Registry,Assignment,Organization Name,Organization Address\r\n";
  write("oui.csv", std::string(ouiCsv) +
                       "MA-L,0050C2,IEEE Registration Authority,445 Hoes Lane Piscataway NJ "
                       "US 08554 \r\n"
                       "MA-L,40D855,IEEE Registration Authority,445 Hoes Lane Piscataway NJ "
                       "US 08554 \r\n");
  write("mam.csv", mamCsv);
  write("oui36.csv", oui36Csv);
  write("iab.csv", header +
                       "IAB,0050C27D5,DEUTA-WERKE GmbH,Paffrather Strasse 140 "
                       "Bergisch-Gladbach NRW DE 51465 \r\n"
                       "IAB,40D85511C,\"Sensor Works, Inc.\",somewhere\r\n");
  OuiRegistry r = readIeeeRegistry(dir);
  struct Case {
    const char* mac;
    const char* maker;
  } cases[] = {
      {"00:50:c2:7d:51:23", "DEUTA-WERKE GmbH"},             // IAB
      {"40:d8:55:11:c0:01", "Sensor Works, Inc."},           // IAB
      {"00:50:c2:7e:00:01", "IEEE Registration Authority"},  // no IAB of its own
      {"70:b3:d5:f2:f1:23", "TELEPLATFORMS"},                // MA-S
      {"70:b3:d5:f0:00:01", "Medium Block Ltd"},             // MA-M
      {"b8:a4:4f:1a:00:21", "Axis Communications AB"},       // MA-L
  };
  for (const auto& c : cases) EXPECT_EQ(r.makerOf(c.mac), c.maker) << c.mac;
  std::filesystem::remove_all(dir);
}

// arp-scan's ieee-oui.txt, as Homebrew installs it on a Mac: the four
// registries in one file, one assignment a line (6, 7 or 9 hex digits, a
// tab, the organization), '#' comments. A folder may hold it alone.
TEST(OuiRegistry, ReadsArpScansPrefixList) {
  const std::string text =
      "# MAC address blocks and their holders, one a line\n"
      "# from the IEEE registries MA-L, MA-M, MA-S and IAB\n"
      "\n"
      "B8A44F\tAxis Communications AB\n"
      "0002D1\tVivotek, Inc.\r\n"
      "70B3D5\tIEEE Registration Authority\n"
      "70B3D5F\tMedium Block Ltd\n"
      "70b3d5f2f\tTELEPLATFORMS\n"
      "0050C27D5   DEUTA-WERKE GmbH  \n"  // spaces, not a tab
      "ZZ0000\tNot hex\n"
      "00408C\n"
      "0040\tToo short\n"
      "00:40:8c:1\tSeparators\n";
  OuiRegistry r;
  EXPECT_EQ(r.addPrefixList(text), 3u);
  std::string dir = ::testing::TempDir() + "arp-scan";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/ieee-oui.txt", std::ios::binary) << text;
  OuiRegistry fromDir = readIeeeRegistry(dir);
  std::filesystem::remove_all(dir);
  struct Case {
    const char* mac;
    const char* maker;
  } cases[] = {
      {"b8:a4:4f:1a:00:21", "Axis Communications AB"},
      {"00:02:d1:a3:00:41", "Vivotek, Inc."},
      {"70:b3:d5:f2:f1:23", "TELEPLATFORMS"},
      {"70:b3:d5:f0:00:01", "Medium Block Ltd"},
      {"70:b3:d5:00:00:01", "IEEE Registration Authority"},
      {"00:50:c2:7d:51:23", "DEUTA-WERKE GmbH"},
      {"00:40:8c:10:00:01", "Separators"},
      {"00:40:8c:00:00:01", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.makerOf(c.mac), c.maker) << c.mac;
    EXPECT_EQ(fromDir.makerOf(c.mac), c.maker) << c.mac;
  }
}

TEST(OuiRegistry, MissingFileGivesNoMaker) {
  OuiRegistry r;
  r.addFile("/nonexistent/oui.csv");
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(r.makerOf("b8:a4:4f:1a:00:21"), "");
}

}  // namespace
}  // namespace sitekit::net
