#include "discover/probes/onvif_soap.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "net/xml_tree.h"
#include "support/onvif_service.h"

namespace sitekit::discover {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

using testing::dateTimeResponse;
using testing::kDeviceInformation;
using testing::kSoap11;
using testing::kSoap12;
using testing::kTds;
using testing::kTer;
using testing::unbase64;
using testing::utcDateTime;

std::string envelope(std::string_view body, const char* env = kSoap12) {
  return testing::soapEnvelope(body, env);
}

TEST(OnvifToken, PasswordDigestOfAFixedNonce) {
  // ( printf '\x00\x01...\x0f'; printf '%s' 2024-05-01T12:00:00Z; printf '%s' 'p@ss w0rd' )
  //   | openssl dgst -sha1 -binary | base64
  std::vector<std::uint8_t> nonce(16);
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(passwordDigest(nonce, "2024-05-01T12:00:00Z", "p@ss w0rd"),
            "OeiLIm9oPEmzdoq5IfXsRyHUPGQ=");
}

// Created is the clock given (ours plus the device's offset), in UTC; each
// token has a nonce of its own, of 16 bytes, that its digest hashes.
TEST(OnvifToken, CreatedOnTheGivenClockWithAFreshNonce) {
  std::chrono::sys_seconds deviceNow = sys_days{std::chrono::year{2031} / 2 / 28} + 23h + 59min + 59s;
  auto a = makeUsernameToken("admin", "secret", deviceNow);
  auto b = makeUsernameToken("admin", "secret", deviceNow);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->created, "2031-02-28T23:59:59Z");
  EXPECT_EQ(a->username, "admin");
  EXPECT_NE(a->nonce, b->nonce);
  std::vector<std::uint8_t> nonce = unbase64(a->nonce);
  EXPECT_EQ(nonce.size(), 16u);
  EXPECT_EQ(a->passwordDigest, passwordDigest(nonce, a->created, "secret"));
}

TEST(OnvifRequest, EnvelopeWithAndWithoutToken) {
  auto plain = net::parseXmlTree(onvifRequest("GetSystemDateAndTime"));
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_TRUE(plain->is({kSoap12, "Envelope"}));
  EXPECT_TRUE(plain->find({{kSoap12, "Body"}, {kTds, "GetSystemDateAndTime"}}));
  EXPECT_FALSE(plain->child({kSoap12, "Header"}));

  UsernameToken t{"a<&>b", "DIGEST=", "NONCE==", "2024-05-01T12:00:00Z"};
  std::string text = onvifRequest("GetDeviceInformation", &t);
  auto withToken = net::parseXmlTree(text);
  ASSERT_TRUE(withToken.ok()) << withToken.error().text();
  constexpr const char* wsse =
      "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
  const net::XmlElement* token =
      withToken->find({{kSoap12, "Header"}, {wsse, "Security"}, {wsse, "UsernameToken"}});
  ASSERT_TRUE(token);
  EXPECT_EQ(token->child({wsse, "Username"})->text, "a<&>b");
  EXPECT_EQ(token->child({wsse, "Password"})->text, "DIGEST=");
  EXPECT_EQ(token->child({wsse, "Nonce"})->text, "NONCE==");
  EXPECT_EQ(token
                ->find({{"http://docs.oasis-open.org/wss/2004/01/"
                         "oasis-200401-wss-wssecurity-utility-1.0.xsd",
                         "Created"}})
                ->text,
            "2024-05-01T12:00:00Z");
  EXPECT_NE(text.find("username-token-profile-1.0#PasswordDigest\""), std::string::npos);
  EXPECT_EQ(text.find("PasswordText"), std::string::npos);
  EXPECT_TRUE(withToken->find({{kSoap12, "Body"}, {kTds, "GetDeviceInformation"}}));
  EXPECT_EQ(onvifContentType("GetDeviceInformation"),
            "application/soap+xml; charset=utf-8; "
            "action=\"http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation\"");
}

const char* const kInfo = kDeviceInformation;

TEST(OnvifDeviceInformation, Replies) {
  std::string longModel(300, 'M');
  std::string longUtf8 = std::string(255, 'x') + "\xc3\xa9";  // é across byte 256
  struct Case {
    const char* what;
    std::string doc;
    std::vector<std::string> want;  // manufacturer, model, firmware, serial, hardware id
  } cases[] = {
      {"SOAP 1.2", envelope(kInfo), {"Acme", "IPC-7", "V5.7.3 build 240101", "SN123", "1.0"}},
      {"SOAP 1.1",
       envelope(kInfo, kSoap11),
       {"Acme", "IPC-7", "V5.7.3 build 240101", "SN123", "1.0"}},
      {"odd prefixes and a default namespace",
       fmt::format("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"{}\"><SOAP-ENV:Body>"
                   "<GetDeviceInformationResponse xmlns=\"{}\"><Manufacturer>Acme</Manufacturer>"
                   "<x:Model xmlns:x=\"{}\">IPC-7</x:Model></GetDeviceInformationResponse>"
                   "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
                   kSoap12, kTds, kTds),
       {"Acme", "IPC-7", "", "", ""}},
      {"white space around values, missing fields",
       envelope("<tds:GetDeviceInformationResponse><tds:Model>\n  IPC-7 \t</tds:Model>"
                "<tds:SerialNumber/></tds:GetDeviceInformationResponse>"),
       {"", "IPC-7", "", "", ""}},
      {"look-alikes in other namespaces are not the fields",
       envelope("<tds:GetDeviceInformationResponse><tt:Manufacturer>Fake</tt:Manufacturer>"
                "<Model>Fake</Model><tds:Model>IPC-7</tds:Model>"
                "</tds:GetDeviceInformationResponse>"),
       {"", "IPC-7", "", "", ""}},
      {"oversized fields cut at 256 bytes, on a character boundary",
       envelope(fmt::format("<tds:GetDeviceInformationResponse><tds:Model>{}</tds:Model>"
                            "<tds:SerialNumber>{}</tds:SerialNumber>"
                            "</tds:GetDeviceInformationResponse>",
                            longModel, longUtf8)),
       {"", std::string(256, 'M'), "", std::string(255, 'x'), ""}},
  };
  for (const auto& c : cases) {
    auto r = readDeviceInformation(c.doc);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    EXPECT_EQ((std::vector<std::string>{r->manufacturer, r->model, r->firmware, r->serial,
                                        r->hardwareId}),
              c.want)
        << c.what;
  }
}

TEST(OnvifDeviceInformation, RefusedReplies) {
  struct Case {
    const char* what;
    std::string doc;
    const char* error;  // a part of the error's text
  } cases[] = {
      {"a response in another namespace",
       envelope("<tt:GetDeviceInformationResponse><tds:Model>X</tds:Model>"
                "</tt:GetDeviceInformationResponse>"),
       "no GetDeviceInformationResponse"},
      {"a Body outside the envelope's namespace",
       fmt::format("<e:Envelope xmlns:e=\"{}\" xmlns:tds=\"{}\"><Body>{}</Body></e:Envelope>",
                   kSoap12, kTds, kInfo),
       "not a SOAP envelope"},
      {"a fault",
       envelope("<env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code>"
                "<env:Reason><env:Text xml:lang=\"en\">busy</env:Text></env:Reason>"
                "</env:Fault>"),
       "SOAP fault \"busy\""},
      {"not SOAP", "<html><body>login</body></html>", "not a SOAP envelope"},
      {"truncated", envelope(kInfo).substr(0, 200), ""},
      {"empty", "", ""},
      {"an entity declaration",
       "<!DOCTYPE e [<!ENTITY x \"Acme\">]>" + envelope("<tds:GetDeviceInformationResponse>"
                                                        "<tds:Manufacturer>&x;</tds:Manufacturer>"
                                                        "</tds:GetDeviceInformationResponse>"),
       ""},
      {"an external DTD", "<!DOCTYPE e SYSTEM \"http://127.0.0.1/x.dtd\">" + envelope(kInfo), ""},
  };
  for (const auto& c : cases) {
    auto r = readDeviceInformation(c.doc);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos)
        << c.what << ": " << r.error().text();
  }
}

std::string dateTime(std::string_view utc) {
  return envelope(dateTimeResponse(utc));
}

TEST(OnvifSystemDateAndTime, TheDevicesUtcClock) {
  std::string soap11 = dateTime(utcDateTime(2024, 5, 1, 12, 0, 0));
  soap11.replace(soap11.find(kSoap12), std::string_view(kSoap12).size(), kSoap11);
  struct Case {
    const char* what;
    std::string doc;
    std::optional<sys_seconds> want;
  } cases[] = {
      {"SOAP 1.2", dateTime(utcDateTime(2024, 5, 1, 12, 0, 0)),
       sys_days{std::chrono::year{2024} / 5 / 1} + 12h},
      {"SOAP 1.1", soap11, sys_days{std::chrono::year{2024} / 5 / 1} + 12h},
      {"a leap day", dateTime(utcDateTime(2028, 2, 29, 23, 59, 58)),
       sys_days{std::chrono::year{2028} / 2 / 29} + 23h + 59min + 58s},
      // No usable UTC time: the local time alone is not taken.
      {"local time only", dateTime(""), std::nullopt},
      {"no such day", dateTime(utcDateTime(2023, 2, 29, 0, 0, 0)), std::nullopt},
      {"hour out of range", dateTime(utcDateTime(2024, 5, 1, 24, 0, 0)), std::nullopt},
      {"a field missing",
       dateTime("<tt:UTCDateTime><tt:Date><tt:Year>2024</tt:Year><tt:Month>5</tt:Month>"
                "<tt:Day>1</tt:Day></tt:Date></tt:UTCDateTime>"),
       std::nullopt},
      {"a number too long", dateTime(utcDateTime(20240, 5, 1, 0, 0, 0)), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = readSystemDateAndTime(c.doc);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.what;
  }
  EXPECT_FALSE(readSystemDateAndTime(envelope(kInfo)).ok());
  EXPECT_FALSE(readSystemDateAndTime("<x/>").ok());
}

TEST(OnvifFault, NotAuthorizedByNamespaceNeverByPrefix) {
  auto fault12 = [](std::string_view code, std::string_view decl = "") {
    return fmt::format(
        "<s:Envelope xmlns:s=\"{}\"><s:Body><s:Fault {}><s:Code>{}</s:Code>"
        "<s:Reason><s:Text xml:lang=\"en\">Sender not Authorized</s:Text></s:Reason>"
        "</s:Fault></s:Body></s:Envelope>",
        kSoap12, decl, code);
  };
  const std::string sub = "<s:Value>s:Sender</s:Value><s:Subcode><s:Value>{}</s:Value></s:Subcode>";
  struct Case {
    const char* what;
    std::string doc;
    bool want;
  } cases[] = {
      {"ter declared on the envelope",
       envelope("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode>"
                "<env:Value>ter:NotAuthorized</env:Value></env:Subcode></env:Code></env:Fault>"),
       true},
      {"another prefix, declared on the fault",
       fault12(fmt::format(fmt::runtime(sub), " e:NotAuthorized "),
               fmt::format("xmlns:e=\"{}\"", kTer)),
       true},
      {"a deeper subcode",
       fault12(fmt::format("<s:Value>s:Sender</s:Value><s:Subcode><s:Value>s:x</s:Value>"
                           "<s:Subcode><s:Value>e:NotAuthorized</s:Value></s:Subcode></s:Subcode>"),
               fmt::format("xmlns:e=\"{}\"", kTer)),
       true},
      {"ter bound to another namespace",
       fault12(fmt::format(fmt::runtime(sub), "ter:NotAuthorized"),
               "xmlns:ter=\"http://example.net/error\""),
       false},
      {"ter not declared", fault12(fmt::format(fmt::runtime(sub), "ter:NotAuthorized")), false},
      {"no prefix and no default namespace",
       fault12(fmt::format(fmt::runtime(sub), "NotAuthorized")), false},
      {"another subcode",
       fault12(fmt::format(fmt::runtime(sub), "ter:ActionNotSupported"),
               fmt::format("xmlns:ter=\"{}\"", kTer)),
       false},
      {"a subcode outside the fault's namespace",
       fault12("<s:Value>s:Sender</s:Value><Subcode><Value xmlns:ter=\"" + std::string(kTer) +
               "\">ter:NotAuthorized</Value></Subcode>"),
       false},
      {"SOAP 1.1 faultcode",
       envelope("<env:Fault><faultcode>ter:NotAuthorized</faultcode>"
                "<faultstring>denied</faultstring></env:Fault>",
                kSoap11),
       true},
      {"not a fault", envelope(kInfo), false},
      {"not XML", "Unauthorized", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNotAuthorizedFault(c.doc), c.want) << c.what;
}

}  // namespace
}  // namespace sitekit::discover
