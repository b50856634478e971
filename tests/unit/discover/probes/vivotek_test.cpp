#include "discover/probes/vivotek.h"

#include <gtest/gtest.h>

#include "support/fake_device.h"
#include "support/log_capture.h"
#include "support/log_lines.h"

namespace sitekit::discover {
namespace {

using testing::FakeDevice;
using testing::LogCapture;
using testing::logMessages;

RawUPnPDevice vivotek(const FakeDevice& cam, std::string model, std::string serial) {
  return RawUPnPDevice(cam.ip(), {"Cam", "VIVOTEK INC.", std::move(model), std::move(serial), ""});
}

TEST(VivotekProbe, DescriptionWithModelAndSerialAsksNothing) {
  FakeDevice cam;
  std::optional<Device> d = processVivotekDevice(vivotek(cam, "IP8131W", "0002D1ABCDEF"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->describe(),
            "{ip:" + cam.ip() + " otherIPs:[] vendor:Vivotek model:IP8131W serial:0002D1ABCDEF}");
  EXPECT_TRUE(cam.requests().empty());
}

TEST(VivotekProbe, AsksAnonymouslyAndTakesQuotesOff) {
  struct Case {
    std::string model;  // from the description; the serial is always missing
    std::string body;
    std::string wantModel, wantSerial;
  } cases[] = {
      {"", "system_info_modelname='IP8131W'\r\nsystem_info_serialnumber='0002D1ABCDEF'\r\n",
       "IP8131W", "0002D1ABCDEF"},
      {"FD8166A", "system_info_modelname=''\nsystem_info_serialnumber='''\n", "", ""},
      {"FD8166A", "system_info_serialnumber=''0002D1'X'''\n", "FD8166A", "0002D1'X"},
      {"FD8166A", "system_info_serialnumber=0002D1 \n", "FD8166A", "0002D1 "},
      {"FD8166A", "<html>Unauthorized</html>", "FD8166A", ""},
  };
  FakeDevice cam;
  LogCapture log;
  for (const auto& c : cases) {
    cam.serve(c.body);
    std::optional<Device> d = processVivotekDevice(vivotek(cam, c.model, ""));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->model, c.wantModel) << c.body;
    EXPECT_EQ(d->serial, c.wantSerial) << c.body;
  }
  auto reqs = cam.requests();
  ASSERT_EQ(reqs.size(), std::size(cases));  // one question each, never a digest retry
  EXPECT_EQ(reqs[0].target,
            "/cgi-bin/anonymous/getparam.cgi?system_info_modelname=&system_info_serialnumber=");
  EXPECT_FALSE(reqs[0].header("Authorization"));
  EXPECT_TRUE(logMessages(log.text(), "WARN").empty());
}

TEST(VivotekProbe, FailedQuestionKeepsTheRecordFoundSoFar) {
  FakeDevice cam;  // 404 to everything
  LogCapture log;
  std::optional<Device> d = processVivotekDevice(vivotek(cam, "", "0002D1ABCDEF"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->describe(),
            "{ip:" + cam.ip() + " otherIPs:[] vendor:Vivotek model: serial:0002D1ABCDEF}");
  EXPECT_EQ(logMessages(log.text(), "WARN"),
            std::vector<std::string>{"Error querying device " + cam.ip() +
                                     ": HTTP error: 404 Not Found"});
  auto debug = logMessages(log.text(), "DEBU");
  ASSERT_GE(debug.size(), 2u);
  EXPECT_EQ(debug.front(),
            "Processing Vivotek device: " + vivotek(cam, "", "0002D1ABCDEF").describe());
  EXPECT_EQ(debug.back(), "Processed Vivotek device: " + d->describe());
}

}  // namespace
}  // namespace sitekit::discover
