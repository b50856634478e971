#include "net/xml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace sitekit::net {
namespace {

constexpr std::string_view kEnv = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kD = "http://schemas.xmlsoap.org/ws/2005/04/discovery";

TEST(XmlTree, ElementsAreNamedByURIWhateverTheirPrefix) {
  for (const char* doc : {
           R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope")"
           R"( xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"><s:Body>)"
           R"(<d:Types>x</d:Types></s:Body></s:Envelope>)",
           R"(<Envelope xmlns="http://www.w3.org/2003/05/soap-envelope"><Body>)"
           R"(<wsd:Types xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery">x</wsd:Types>)"
           R"(</Body></Envelope>)",
       }) {
    auto r = parseXmlTree(doc);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r->is({kEnv, "Envelope"}));
    const XmlElement* t = r->find({{kEnv, "Body"}, {kD, "Types"}});
    ASSERT_NE(t, nullptr) << doc;
    EXPECT_EQ(t->text, "x");
  }
  // The right local name in another namespace, or in none, is another element.
  auto r = parseXmlTree(R"(<s:Envelope xmlns:s="urn:other"><Body/></s:Envelope>)");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->is({kEnv, "Envelope"}));
  EXPECT_EQ(r->child({kEnv, "Body"}), nullptr);
  EXPECT_NE(r->child({"", "Body"}), nullptr);
}

TEST(XmlTree, QNamesInContentExpandWithTheDeclarationsInForce) {
  auto r = parseXmlTree(
      R"(<a xmlns:ter="http://www.onvif.org/ver10/error" xmlns="urn:default">)"
      R"(<b xmlns:ter="urn:shadowed"><v>ter:NotAuthorized</v></b><v>ter:NotAuthorized</v>)"
      R"(<w xmlns="">plain</w></a>)");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const XmlElement* inner = r->find({{"urn:default", "b"}, {"urn:default", "v"}});
  const XmlElement* outer = r->find({{"urn:default", "v"}});
  const XmlElement* w = r->find({{"", "w"}});
  ASSERT_TRUE(inner && outer && w);
  auto q = inner->expand(inner->text);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->ns, "urn:shadowed");
  EXPECT_EQ(q->local, "NotAuthorized");
  q = outer->expand(outer->text);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->ns, "http://www.onvif.org/ver10/error");
  // Unprefixed: the default namespace in force, none after xmlns="".
  EXPECT_EQ(outer->expand("x")->ns, "urn:default");
  EXPECT_EQ(w->expand("x")->ns, "");
  for (const char* bad : {"undeclared:x", ":x", "ter:", ""})
    EXPECT_FALSE(outer->expand(bad)) << bad;
}

TEST(XmlTree, TextChildrenAndWhatFollowsTheRoot) {
  auto r = parseXmlTree("<r>a<![CDATA[<b>]]><c>1</c><c>2</c>d<!-- x --></r>trailing <junk");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->text, "a<b>d");
  auto cs = r->childrenNamed({"", "c"});
  ASSERT_EQ(cs.size(), 2U);
  EXPECT_EQ(cs[1]->text, "2");
}

TEST(XmlTree, Refusals) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<e>";
  std::string wide = "<r>";
  for (int i = 0; i < 5000; ++i) wide += "<e/>";
  wide += "</r>";
  const std::string cases[] = {
      "",
      "<r><e></r>",
      R"(<!DOCTYPE r [<!ENTITY e "x">]><r>&e;</r>)",
      R"(<!DOCTYPE r SYSTEM "http://10.0.0.1/x.dtd"><r/>)",
      R"(<?xml version="1.0" encoding="ISO-8859-1"?><r/>)",
      "<r>\xff</r>",
      "<p:r/>",  // an undeclared prefix
      deep,
      wide,
  };
  for (const auto& c : cases) EXPECT_FALSE(parseXmlTree(c).ok()) << c.substr(0, 60);
  EXPECT_TRUE(parseXmlTree(wide, {.maxElements = 6000}).ok());
}

}  // namespace
}  // namespace sitekit::net
