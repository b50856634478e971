#include "report/conflicts.h"

#include <gtest/gtest.h>

#include "report/devices.h"

namespace sitekit::report {
namespace {

using model::Device;

std::vector<Device> site() {
  Device sensor;
  sensor.ip = "10.23.0.41";
  sensor.vendor = "Xovis";
  sensor.serial = "X1";
  sensor.conflict = {{"02:77:00:00:00:29", "Maker A"}, {"02:77:00:00:99:41", "=Maker\x1b[31m"}};
  Device pc;
  pc.ip = "10.23.0.9";
  pc.mac = "02:00:00:00:00:09";
  Device three;
  three.ip = "10.23.0.7";
  three.conflict = {{"02:00:00:00:00:01", ""}, {"02:00:00:00:00:02", ""}, {"02:00:00:00:00:03", ""}};
  return {sensor, pc, three};
}

TEST(Conflicts, LineAfterTheTableInAddressOrder) {
  auto lines = conflictLines(site());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "Address conflict: 10.23.0.7 is used by 02:00:00:00:00:01, 02:00:00:00:00:02 and "
            "02:00:00:00:00:03");
  // The maker's text is neutralised for the terminal.
  EXPECT_EQ(lines[1].find('\x1b'), std::string::npos);
  EXPECT_EQ(lines[1].rfind("Address conflict: 10.23.0.41 is used by 02:77:00:00:00:29 (Maker A) and "
                           "02:77:00:00:99:41 (=Maker",
                           0),
            0u);
  EXPECT_TRUE(conflictLines({site()[1]}).empty());
}

TEST(Conflicts, DocumentsGainThemOnlyWhenThereIsOne) {
  RunInfo run{};
  Json doc = devicesDocument(site(), run);
  ASSERT_TRUE(doc.contains("conflicts"));
  EXPECT_EQ(doc["conflicts"][1]["address"], "10.23.0.41");
  EXPECT_EQ(doc["conflicts"][1]["macs"][1], "02:77:00:00:99:41");
  EXPECT_EQ(doc["conflicts"][1]["makers"][0], "Maker A");
  EXPECT_FALSE(devicesDocument({site()[1]}, run).contains("conflicts"));

  std::string csv = devicesCsv(site());
  EXPECT_NE(csv.find(",conflict\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",used by 02:77:00:00:00:29 (Maker A) and 02:77:00:00:99:41 (=Maker\\x1b[31m); "),
            std::string::npos)
      << csv;
  std::string plain = devicesCsv({site()[1]});
  EXPECT_EQ(plain.find("conflict"), std::string::npos);
  EXPECT_EQ(plain, devicesCsv({site()[1]}, false));
}

}  // namespace
}  // namespace sitekit::report
