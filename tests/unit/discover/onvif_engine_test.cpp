#include "discover/onvif_engine.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "support/onvif_service.h"

namespace sitekit::discover {
namespace {

// A ProbeMatches message: envelope namespace, the declarations on the
// envelope and the ProbeMatch elements' content, with d: for WS-Discovery
// and a: for WS-Addressing unless the declarations say otherwise.
std::string message(std::string_view soap, std::string_view decls, std::string_view matches) {
  return fmt::format(R"(<s:Envelope xmlns:s="{}" {}><s:Body><d:ProbeMatches>{}</d:ProbeMatches>)"
                     R"(</s:Body></s:Envelope>)",
                     soap, decls, matches);
}

using testing::kSoap11;
using testing::kSoap12;
constexpr std::string_view kDecls = R"(xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" )"
                                    R"(xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" )"
                                    R"(xmlns:dn="http://www.onvif.org/ver10/network/wsdl" )"
                                    R"(xmlns:tds="http://www.onvif.org/ver10/device/wsdl")";

std::string match(std::string_view endpoint, std::string_view types, std::string_view scopes = "",
                  std::string_view xaddrs = "") {
  return fmt::format(
      "<d:ProbeMatch><a:EndpointReference><a:Address>{}</a:Address></a:EndpointReference>"
      "<d:Types>{}</d:Types><d:Scopes>{}</d:Scopes><d:XAddrs>{}</d:XAddrs>"
      "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>",
      endpoint, types, scopes, xaddrs);
}

TEST(ProbeMatches, ReadsTheFirstOnvifMatch) {
  auto m = decodeProbeMatches(message(
      kSoap12, kDecls,
      match("urn:uuid:pc", "dn:Computer") +
          match(" urn:uuid:1 ", "dn:NetworkVideoTransmitter tds:Device",
                "onvif://www.onvif.org/type/video_encoder "
                "onvif://www.onvif.org/name/Brenmoor%20IPC%2Fx%zz\n"
                "ONVIF://www.onvif.org/Hardware/BM-220 onvif://www.onvif.org/hardware/second "
                "onvif://www.onvif.org/location/country/Norway "
                "onvif://www.onvif.org/manufacturer/Brenmoor "
                "onvif://www.onvif.org/MAC/00-40-8C-AB-cd-56 http://example.net/name/not-onvif",
                "http://10.0.0.5/onvif/device_service\n http://[fe80::1]:8000/x")));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->endpoint, "urn:uuid:1");
  EXPECT_EQ(m->name, "Brenmoor IPC/x%zz");
  EXPECT_EQ(m->hardware, "BM-220");
  EXPECT_EQ(m->manufacturer, "Brenmoor");
  EXPECT_EQ(m->location, "country/Norway");
  EXPECT_EQ(m->mac, "00:40:8c:ab:cd:56");
  EXPECT_EQ(m->xaddrs, (std::vector<std::string>{"http://10.0.0.5/onvif/device_service",
                                                 "http://[fe80::1]:8000/x"}));
}

TEST(ProbeMatches, NamespacesCountNotPrefixes) {
  struct Case {
    const char* name;
    std::string doc;
    const char* want;  // the endpoint, or the error
  } cases[] = {
      {"SOAP 1.1, a bare uuid, Device only, default namespaces",
       fmt::format(R"(<Envelope xmlns="{}"><Body><ProbeMatches xmlns="{}"><ProbeMatch>)"
                   R"(<EndpointReference xmlns="{}"><Address>uuid:2</Address></EndpointReference>)"
                   R"(<Types xmlns:x="http://www.onvif.org/ver10/device/wsdl">x:Device</Types>)"
                   R"(</ProbeMatch></ProbeMatches></Body></Envelope>)",
                   kSoap11, "http://schemas.xmlsoap.org/ws/2005/04/discovery",
                   "http://schemas.xmlsoap.org/ws/2004/08/addressing"),
       "uuid:2"},
      {"the 2005/08 addressing namespace in the endpoint reference",
       message(
           kSoap12, std::string(kDecls) + R"( xmlns:w="http://www.w3.org/2005/08/addressing")",
           "<d:ProbeMatch><w:EndpointReference><w:Address>urn:uuid:3</w:Address>"
           "</w:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types></d:ProbeMatch>"),
       "urn:uuid:3"},
      {"dn: bound to another namespace",
       message(kSoap12,
               R"(xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" )"
               R"(xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:dn="urn:x")",
               match("urn:uuid:4", "dn:NetworkVideoTransmitter")),
       "not an ONVIF device"},
      {"a non-camera responder", message(kSoap12, kDecls, match("urn:uuid:5", "")),
       "not an ONVIF device"},
      {"an undeclared type prefix",
       message(kSoap12, kDecls, match("urn:uuid:6", "nope:NetworkVideoTransmitter")),
       "not an ONVIF device"},
      {"no endpoint",
       message(kSoap12, kDecls,
               "<d:ProbeMatch><d:Types>dn:NetworkVideoTransmitter</d:Types></d:ProbeMatch>"),
       "ProbeMatch without an endpoint address"},
      {"an endpoint of two words",
       message(kSoap12, kDecls, match("urn:uuid:7 urn:uuid:8", "tds:Device")),
       "ProbeMatch with an unusable endpoint address"},
      {"an endpoint too long",
       message(kSoap12, kDecls, match("urn:uuid:" + std::string(300, 'a'), "tds:Device")),
       "ProbeMatch with an unusable endpoint address"},
      {"another envelope", message("urn:soap", kDecls, match("urn:uuid:9", "tds:Device")),
       "not a SOAP envelope"},
      {"a Probe, not matches",
       fmt::format(R"(<s:Envelope xmlns:s="{}"><s:Body/></s:Envelope>)", kSoap12),
       "not a ProbeMatches message"},
      {"no ProbeMatch", message(kSoap12, kDecls, ""), "ProbeMatches without a ProbeMatch"},
      {"an entity declaration",
       R"(<!DOCTYPE s:Envelope [<!ENTITY x "y">]>)" +
           message(kSoap12, kDecls, match("&x;", "tds:Device")),
       "XML document with an entity declaration"},
      {"cut short", message(kSoap12, kDecls, match("urn:uuid:10", "tds:Device")).substr(0, 300),
       "XML syntax error on line 1: unclosed token"},
  };
  for (const auto& c : cases) {
    auto m = decodeProbeMatches(c.doc);
    EXPECT_EQ(m ? m->endpoint : m.error().text(), c.want) << c.name;
  }
}

TEST(ProbeMatches, ScopeValuesAreCutAndFloodsStayCheap) {
  std::string scopes;
  for (int i = 0; i < 3000; ++i) scopes += fmt::format("onvif://www.onvif.org/name/n{} ", i);
  scopes += "onvif://www.onvif.org/hardware/" + std::string(1000, 'h');
  std::string xaddrs;
  for (int i = 0; i < 100; ++i) xaddrs += fmt::format("http://10.0.0.{}/ ", i);
  auto m =
      decodeProbeMatches(message(kSoap12, kDecls, match("uuid:x", "tds:Device", scopes, xaddrs)));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->name, "n0");
  EXPECT_EQ(m->hardware.size(), 256U);
  EXPECT_EQ(m->xaddrs.size(), 16U);
}

// A laptop on a store LAN (eth0, searched) with a VPN that was never
// searched (wg0: no multicast).
SearchedNetworks storeLaptop() {
  SearchedNetworks n;
  n.all = {{2, "eth0", "", true, false, true, true, true,
            {{"10.1.0.1", 16}, {"fd00::1", 64}, {"fe80::1", 64}}},
           {3, "wg0", "", true, false, false, false, true, {{"10.8.0.2", 8}}}};
  n.searched = {2};
  return n;
}

TEST(ServiceChoice, AsksTheSenderElseTheFirstRoutableIPv4AddressOnTheArrivalNetwork) {
  const net::InterfaceRef eth0{2, "eth0"}, wg0{3, "wg0"};
  struct Case {
    const char* name;
    std::vector<std::string> xaddrs;
    std::string sender, zone;
    net::InterfaceRef via;
    std::string url;
    std::vector<std::string> others;
  } cases[] = {
      {"the sender's own, after link-local, 169.254 and loopback ones",
       {"http://[fe80::2:1]/onvif/device_service", "http://169.254.7.7/onvif/device_service",
        "http://127.0.0.1:8000/onvif/device_service", "http://10.1.0.7:8000/onvif/device_service"},
       "10.1.0.7", "", eth0,
       "http://10.1.0.7:8000/onvif/device_service",
       {"169.254.7.7", "fe80::2:1"}},
      {"a link-local sender is asked on its interface",
       {"http://[FE80::0002:1%25eth3]:2020/onvif/device_service", "http://10.1.0.7/x"},
       "fe80::2:1", "eth0", eth0,
       "http://[fe80::2:1%25eth0]:2020/onvif/device_service",
       {"10.1.0.7"}},
      {"not the sender: the first routable IPv4 one on the arrival network",
       {"http://169.254.7.7/a", "http://[fd00::7]/b", "http://198.51.100.7/off-link",
        "http://10.1.0.8/c", "http://10.1.0.9/d"},
       "fd00::9", "", eth0,
       "http://10.1.0.8:80/c",
       {"10.1.0.8", "10.1.0.9", "fd00::7", "169.254.7.7"}},
      {"only off the arrival network", {"http://10.2.0.8/c"}, "10.1.0.7", "", eth0, "", {}},
      {"on a network that was never searched (a VPN)", {"http://10.20.30.40:8080/onvif"},
       "10.1.0.7", "", eth0, "", {}},
      {"an answer that arrived on an interface never searched", {"http://10.8.0.9/onvif"},
       "10.8.0.7", "", wg0, "", {}},
      {"the arrival interface unknown", {"http://10.1.0.8/onvif"}, "10.1.0.7", "",
       net::InterfaceRef{}, "", {}},
      {"the laptop's own address", {"http://10.1.0.1/onvif", "http://[fe80::1]/onvif"},
       "10.1.0.7", "", eth0, "", {}},
      {"nothing fit to ask",
       {"https://10.1.0.7/onvif", "http://camera.example.net/onvif", "http://u:p@10.1.0.7/",
        "http://10.1.0.7:0/", "http://10.1.0.7:65536/", "http://10.1.0.7/a b", "http://127.0.0.1/",
        "http://0.0.0.0/", "http://224.0.0.1/", "http://[::1]/", "http://010.1.0.7/"},
       "10.1.0.7", "", eth0,
       "",
       {}},
      {"no path", {"http://10.1.0.7"}, "10.1.0.7", "", eth0, "http://10.1.0.7:80/", {}},
  };
  const SearchedNetworks nets = storeLaptop();
  for (const auto& c : cases) {
    ServiceChoice got = chooseService(c.xaddrs, Sender{c.sender, c.zone, c.via}, nets);
    EXPECT_EQ(got.url, c.url) << c.name;
    EXPECT_EQ(got.otherIPs, c.others) << c.name;
  }
}

TEST(OnvifProbe, OneProbePerTypeEachWithAFreshMessageID) {
  OnvifUDPEngine engine;
  std::set<std::string> ids;
  for (int round = 0; round < 2; ++round) {
    auto reqs = engine.createSearchRequests();
    ASSERT_TRUE(reqs.ok());
    ASSERT_EQ(reqs->size(), 2U);
    for (const auto& r : *reqs) {
      std::string text(r.begin(), r.end());
      auto at = text.find("<a:MessageID>urn:uuid:");
      ASSERT_NE(at, std::string::npos);
      std::string id = text.substr(at + 13, 45);
      EXPECT_EQ(id[14 + 9], '4') << id;  // version 4
      ids.insert(id);
    }
  }
  EXPECT_EQ(ids.size(), 4U);
}

// An endpoint is a claim: cloned firmware images share one, and any host
// may copy a camera's from its multicast traffic. Heard from two addresses,
// it is asked at both; only a repeat from the same sender is dropped.
TEST(OnvifEndpoints, OneRawDevicePerEndpointAndSenderUnlessBothSayTheyAreOne) {
  auto onvif = [](const char* ip, const char* endpoint, std::vector<std::string> listed = {},
                  const char* serviceHost = "") {
    OnvifProbeMatch m;
    m.endpoint = endpoint;
    auto rd = std::make_unique<RawOnvifDevice>(ip, m);
    rd->listedIPs = std::move(listed);
    rd->serviceHost = serviceHost;
    return RawDevicePtr(std::move(rd));
  };
  std::vector<RawDevicePtr> rds;
  rds.push_back(onvif("10.0.0.2", "urn:uuid:a", {"10.0.0.9"}));  // a copier, first and lower
  rds.push_back(std::make_unique<BaseRawDevice>("10.0.0.1"));
  rds.push_back(onvif("fe80::9", "urn:uuid:a", {"10.0.0.9"}));  // the camera over IPv6 ...
  rds.push_back(onvif("10.0.0.9", "urn:uuid:a", {"fe80::9"}));  // ... and IPv4: each lists the other
  rds.push_back(onvif("fe80::1", "urn:uuid:a", {"10.0.0.9"}));  // says so, but 10.0.0.9 does not
  rds.push_back(onvif("10.0.0.9", "urn:uuid:a"));  // heard again on a second link
  rds.push_back(onvif("10.0.0.3", "urn:uuid:b"));
  rds.push_back(onvif("fe80::3", "urn:uuid:b", {"10.0.0.3"}, "10.0.0.3"));  // would only ask 10.0.0.3
  std::vector<std::string> got;
  for (const auto& rd : onePerIdentity(std::move(rds))) {
    got.push_back(rd->getIP() + " " + rd->method());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.2 onvif", "10.0.0.1 ping", "10.0.0.9 onvif",
                                           "fe80::1 onvif", "10.0.0.3 onvif"}));
}

}  // namespace
}  // namespace sitekit::discover

namespace sitekit::discover {
namespace {

// A camera set to another network answers the search on the link: it is
// known by its ProbeMatch, and its device service (at its own address) is
// not asked.
TEST(OnvifEngine, AsksNoDeviceOutsideTheNetworksOfItsInterface) {
  net::NetInterface lan;
  lan.name = "eth0";
  lan.index = 2;
  lan.addresses = {{"10.23.0.10", 24}};
  OnvifUDPEngine engine(SearchedNetworks{{lan}, {lan.index}});
  auto answer = [](const std::string& ip) {
    std::string doc = message(kSoap12, kDecls,
                              match("urn:uuid:cam", "dn:NetworkVideoTransmitter", "",
                                    "http://" + ip + "/onvif/device_service"));
    return std::vector<std::uint8_t>(doc.begin(), doc.end());
  };
  const std::pair<std::string, bool> cases[] = {{"10.23.0.64", true}, {"192.168.1.64", false}};
  for (const auto& [ip, asked] : cases) {
    auto rd = engine.processResponse(Sender(ip, "", {2, "eth0"}), answer(ip));
    ASSERT_TRUE(rd) << ip;
    const auto* od = dynamic_cast<const RawOnvifDevice*>(rd->get());
    ASSERT_NE(od, nullptr);
    EXPECT_EQ(od->serviceURL.empty(), !asked) << ip << " " << od->serviceURL;
  }
}

}  // namespace
}  // namespace sitekit::discover
