#include "discover/probes/xovis.h"

#include <gtest/gtest.h>

#include "support/fake_device.h"
#include "support/log_capture.h"
#include "support/log_lines.h"

namespace sitekit::discover {
namespace {

using testing::FakeDevice;
using testing::LogCapture;
using testing::logMessages;
using Strings = std::vector<std::string>;

TEST(XovisInfo, ReadsTheRootsChildrenUpToItsEnd) {
  struct Case {
    const char* doc;
    bool ok;
    const char* serial;
    const char* model;
  } cases[] = {
      {"<info><serial-number> 80:1F:12:AB </serial-number><device-type>PC2 SE</device-type></info>",
       true, " 80:1F:12:AB ", "PC2 SE"},
      // Any root name and namespace; attributes, other and nested elements
      // ignored; what follows the root is not read.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x:sensor xmlns:x=\"urn:x\" v=\"2\">"
       "<x:device-type a=\"b\">PC<i>ignored</i>3</x:device-type><fw>5.1</fw>"
       "<serial-number><![CDATA[S<1>]]></serial-number></x:sensor><junk",
       true, "S<1>", "PC3"},
      {"<info><device-type>old</device-type><device-type>new</device-type></info>", true, "",
       "new"},
      {"<info><status><serial-number>deep</serial-number></status></info>", true, "", ""},
      {"<html><body>Welcome</body></html>", true, "", ""},
      {"<!DOCTYPE html><html><body>Welcome</body></html>", true, "", ""},
      {"<!DOCTYPE info SYSTEM \"x.dtd\"><info/>", false, "", ""},
      {"<info><serial-number>S1</serial-number>", false, "", ""},  // root never ends
      {"", false, "", ""},
      {"{\"serial-number\": \"S1\"}", false, "", ""},
  };
  for (const auto& c : cases) {
    Result<XovisInfo> info = parseXovisInfo(c.doc);
    ASSERT_EQ(info.ok(), c.ok) << c.doc;
    if (!c.ok) continue;
    EXPECT_EQ(info->Serial, c.serial) << c.doc;
    EXPECT_EQ(info->Model, c.model) << c.doc;
  }
}

TEST(XovisProbe, ClaimsOnlyWithModelAndSerial) {
  FakeDevice dev;
  dev.serve(
      "<info>\n  <serial-number>80:1F:12:AB</serial-number>\n  <device-type>PC2 "
      "SE</device-type>\n</info>\n");
  LogCapture log;
  std::optional<Device> d = processXovisDevice(BaseRawDevice(dev.ip()));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->describe(),
            "{ip:" + dev.ip() + " otherIPs:[] vendor:Xovis model:PC2 SE serial:80:1F:12:AB}");
  auto reqs = dev.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/info");
  Strings info = logMessages(log.text(), "INFO");
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], "Reading Xovis response " + dev.ip());
  EXPECT_EQ(info[1].rfind("Parsing Xovis response " + dev.ip() + ": <info>\n", 0), 0u);
  EXPECT_EQ(info[2], "Parsed Xovis response " + dev.ip() + ": {80:1F:12:AB PC2 SE}");
  EXPECT_EQ(logMessages(log.text(), "DEBU").back(), "Processed Xovis device: " + d->describe());
}

TEST(XovisProbe, NoRecordWithoutAUsableAnswer) {
  struct Case {
    const char* body;  // nullptr: 404
    std::string warning;
  } cases[] = {
      {nullptr, "Error querying device {}: HTTP error: 404 Not Found"},
      {"<!DOCTYPE html>\n<html><body>Router login</body></html>",
       "Error parsing Xovis response {}: model or serial was empty"},
      {"<!DOCTYPE info [<!ENTITY s \"S1\">]><info><serial-number>&s;</serial-number></info>",
       "Error parsing Xovis response {}: XML document with an entity declaration"},
      {"<html><body>Router login</body></html>",
       "Error parsing Xovis response {}: model or serial was empty"},
      {"<info><serial-number>S1</serial-number><device-type></device-type></info>",
       "Error parsing Xovis response {}: model or serial was empty"},
      {"<info><device-type>PC2</device-type></info>",
       "Error parsing Xovis response {}: model or serial was empty"},
  };
  FakeDevice dev;
  for (const auto& c : cases) {
    if (c.body != nullptr) dev.serve(c.body);
    LogCapture log;
    EXPECT_FALSE(processXovisDevice(BaseRawDevice(dev.ip())));
    EXPECT_EQ(logMessages(log.text(), "WARN"),
              Strings{fmt::format(fmt::runtime(c.warning), dev.ip())});
  }
  // A silent address: nothing listens on a closed port.
  std::string closed = FakeDevice().ip();
  LogCapture log;
  EXPECT_FALSE(processXovisDevice(BaseRawDevice(closed)));
  Strings warn = logMessages(log.text(), "WARN");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].rfind("Error querying device " + closed + ": ", 0), 0u);
}

}  // namespace
}  // namespace sitekit::discover
