#include "net/xml_fields.h"

#include <gtest/gtest.h>

#include <array>

namespace sitekit::net {
namespace {

using Fields = std::map<std::string, std::string>;

constexpr std::array<std::string_view, 1> kDevicePath{"device"};
constexpr std::array<std::string_view, 2> kFields{"modelName", "serialNumber"};

Result<Fields> decode(std::string_view doc) { return decodeXmlFields(doc, kDevicePath, kFields); }

TEST(DecodeXmlFields, Mapping) {
  struct Case {
    const char* name;
    const char* doc;
    Fields want;
  } cases[] = {
      {"namespaces and root name ignored",
       R"(<?xml version="1.0" encoding="utf-8"?>)"
       R"(<u:whatever xmlns:u="urn:x" xmlns="urn:schemas-upnp-org:device-1-0"><u:device>)"
       R"(<modelName attr="x">M-1</modelName><serialNumber>S&amp;N&#65;</serialNumber>)"
       R"(</u:device></u:whatever>)",
       {{"modelName", "M-1"}, {"serialNumber", "S&NA"}}},
      {"white space kept", "<root><device><modelName>\n  M 1\t</modelName></device></root>",
       {{"modelName", "\n  M 1\t"}}},
      {"CDATA and text joined, nested text left out",
       "<root><device><modelName>a<![CDATA[<b>]]><x>no</x>c<!-- c --></modelName></device></root>",
       {{"modelName", "a<b>c"}}},
      {"last occurrence wins, an empty one too",
       "<root><device><modelName>1</modelName><serialNumber>s</serialNumber>"
       "<modelName>2</modelName><serialNumber/></device></root>",
       {{"modelName", "2"}, {"serialNumber", ""}}},
      {"a later device element overwrites only its own fields",
       "<root><device><modelName>1</modelName><serialNumber>s</serialNumber></device>"
       "<device><modelName>2</modelName></device></root>",
       {{"modelName", "2"}, {"serialNumber", "s"}}},
      {"embedded devices and deeper elements ignored",
       "<root><modelName>root-level</modelName><device><modelName>top</modelName>"
       "<deviceList><device><modelName>embedded</modelName><serialNumber>e</serialNumber>"
       "</device></deviceList><x><device><serialNumber>deep</serialNumber></device></x>"
       "</device></root>",
       {{"modelName", "top"}}},
      {"an HTML page is XML without a device", "<html><body><h1>404 Not Found</h1></body></html>",
       {}},
      {"what follows the root is not read", "<root><device><modelName>m</modelName></device></root>"
       "<second/>garbage &undefined;",
       {{"modelName", "m"}}},
  };
  for (const auto& c : cases) {
    auto r = decode(c.doc);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST(DecodeXmlFields, RootChildren) {
  // An empty path reads the root's own children, whatever the root is called.
  constexpr std::array<std::string_view, 2> fields{"serial-number", "device-type"};
  auto r = decodeXmlFields("<info><serial-number> 42 </serial-number><device-type>PC</device-type>"
                           "<sub><serial-number>no</serial-number></sub></info>",
                           {}, fields);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (Fields{{"serial-number", " 42 "}, {"device-type", "PC"}}));
}

TEST(DecodeXmlFields, BareDoctypeIsRead) {
  constexpr std::array<std::string_view, 1> fields{"modelName"};
  for (const char* doc : {"<!DOCTYPE root><root><modelName>M</modelName></root>",
                          "<?xml version=\"1.0\"?>\n<!DOCTYPE root [<!ELEMENT root ANY>]>\n"
                          "<root><modelName>M</modelName></root>"}) {
    auto r = decodeXmlFields(doc, {}, fields);
    ASSERT_TRUE(r.ok()) << doc << ": " << r.error().text();
    EXPECT_EQ(*r, (Fields{{"modelName", "M"}}));
  }
}

TEST(DecodeXmlFields, Rejects) {
  const char* cases[] = {
      "",
      "not xml",
      R"(<?xml version="1.0" encoding="ISO-8859-1"?><root><device/></root>)",
      R"(<?xml version="1.0" encoding="UTF-16"?><root/>)",
      R"(<!DOCTYPE root [<!ENTITY e "x">]><root><device><modelName>&e;</modelName></device></root>)",
      R"(<!DOCTYPE root [<!ENTITY e SYSTEM "file:///etc/passwd">]><root>&e;</root>)",
      R"(<!DOCTYPE root [<!ENTITY % p "x">]><root/>)",
      R"(<!DOCTYPE root SYSTEM "http://10.0.0.1/x.dtd"><root/>)",
      R"(<!DOCTYPE root PUBLIC "-//x//y" "y.dtd"><root/>)",
      "<root><device><modelName>&nbsp;</modelName></device></root>",  // unknown entity
      "<root><device><modelName>m</device></root>",                 // mismatched tags
      "<root><device>",                                             // unclosed
      "text<root/>",
      "<root><device><modelName>\xff</modelName></device></root>",  // not UTF-8
      "<html><body><p>unclosed paragraph</body></html>",
  };
  for (const char* c : cases) EXPECT_FALSE(decode(c).ok()) << c;
}

}  // namespace
}  // namespace sitekit::net
