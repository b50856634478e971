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

TEST(OuiRegistry, MissingFileGivesNoMaker) {
  OuiRegistry r;
  r.addFile("/nonexistent/oui.csv");
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(r.makerOf("b8:a4:4f:1a:00:21"), "");
}

}  // namespace
}  // namespace sitekit::net
