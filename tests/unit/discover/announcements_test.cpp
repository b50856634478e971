#include "discover/announcements.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/sync.h"
#include "discover/dnssd_engine.h"
#include "discover/onvif_engine.h"
#include "discover/upnp_engine.h"
#include "net/dns_message.h"
#include "net/dns_test_wire.h"
#include "support/http_server.h"

namespace sitekit::discover {
namespace {

namespace dns = net::dns;
using dns::testing::Wire;
using Bytes = std::vector<std::uint8_t>;
using Kind = Announcement::Kind;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

// --- mDNS -----------------------------------------------------------------

Bytes rec(const std::string& owner, std::uint16_t type, unsigned ttl, const Bytes& rdata) {
  Wire w;
  w.name(owner).rr(type, 0x8001, ttl, rdata.size());
  w.b.insert(w.b.end(), rdata.begin(), rdata.end());
  return w.b;
}
const std::string axisService = "_axis-video._tcp.local";
Bytes ptr(const std::string& label, unsigned ttl, const std::string& type = axisService) {
  return rec(type, dns::TypePTR, ttl, Wire{}.u8(label.size()).text(label).name(type).b);
}
Bytes srv(const std::string& label, unsigned ttl) {
  return rec(label + "." + axisService, dns::TypeSRV, ttl, Wire{}.u16(0).u16(0).u16(80).name("cam.local").b);
}
Bytes txt(const std::string& label, unsigned ttl) {
  return rec(label + "." + axisService, dns::TypeTXT, ttl, Wire{}.u8(3).text("a=b").b);
}
Bytes addr(unsigned ttl) { return rec("cam.local", dns::TypeA, ttl, {10, 0, 0, 5}); }
Bytes mdns(std::size_t flags, const std::vector<Bytes>& answers, const std::vector<Bytes>& extra = {}) {
  Wire w;
  w.header(0, flags, 0, answers.size(), 0, extra.size());
  for (const auto* section : {&answers, &extra}) {
    for (const auto& rr : *section) w.b.insert(w.b.end(), rr.begin(), rr.end());
  }
  return w.b;
}
constexpr std::size_t kResponse = 0x8400;

TEST(MdnsAnnouncement, HelloGoodbyeOrNothing) {
  struct Case {
    const char* what;
    Bytes wire;
    std::optional<Kind> kind;
    std::string instance;  // hello: the instance read; goodbye: the identity (presentation form)
  } cases[] = {
      {"announcement (RFC 6762 8.3)",
       mdns(kResponse, {ptr("Cam 1", 4500), srv("Cam 1", 120), txt("Cam 1", 4500), addr(120)}),
       Kind::hello, "Cam 1"},
      {"goodbye: every record TTL 0", mdns(kResponse, {ptr("Cam 1", 0), srv("Cam 1", 0), txt("Cam 1", 0)}),
       Kind::goodbye, "Cam\\ 1._axis-video._tcp.local."},
      {"goodbye of the service, the host's address still live",
       mdns(kResponse, {ptr("Cam 1", 0)}, {srv("Cam 1", 0), addr(120)}), Kind::goodbye,
       "Cam\\ 1._axis-video._tcp.local."},
      {"goodbye of the SRV alone", mdns(kResponse, {srv("Cam 1", 0)}), Kind::goodbye,
       "Cam\\ 1._axis-video._tcp.local."},
      {"avahi's announcement: the service type's enumeration and the reverse lookup beside it",
       mdns(kResponse,
            {ptr("Cam 1", 4500), ptr("_axis-video._tcp.local", 4500, "_services._dns-sd._udp.local"),
             rec("5.0.0.10.in-addr.arpa", dns::TypePTR, 120, Wire{}.name("cam.local").b),
             srv("Cam 1", 120), addr(120)}),
       Kind::hello, "Cam 1"},
      {"renamed: the old instance withdrawn, the new one live",
       mdns(kResponse, {ptr("Cam 2", 4500), ptr("Cam 1", 0)}, {srv("Cam 2", 120)}), Kind::hello,
       "Cam 2"},
      {"a live SRV beside a withdrawn PTR: still there, yet no PTR to name it",
       mdns(kResponse, {ptr("Cam 1", 0), srv("Cam 1", 120)}), std::nullopt, ""},
      {"TXT update without a PTR (RFC 6762 8.4)", mdns(kResponse, {txt("Cam 1", 4500)}),
       std::nullopt, ""},
      {"query with known answers", mdns(0, {ptr("Cam 1", 4500)}), std::nullopt, ""},
      {"query with a TTL 0 answer", mdns(0, {ptr("Cam 1", 0)}), std::nullopt, ""},
      {"response with another opcode", mdns(kResponse | 0x2000, {ptr("Cam 1", 0)}), std::nullopt, ""},
      {"unknown type", mdns(kResponse, {ptr("pc", 4500, "_workstation._tcp.local")}), std::nullopt, ""},
      {"unknown type's goodbye", mdns(kResponse, {ptr("pc", 0, "_workstation._tcp.local")}),
       std::nullopt, ""},
      {"host records alone", mdns(kResponse, {addr(0)}), std::nullopt, ""},
      {"a type's name inside another", mdns(kResponse, {ptr("x", 0, "x_axis-video._tcp.local")}),
       std::nullopt, ""},
      {"no records", mdns(kResponse, {}), std::nullopt, ""},
      {"truncated", [] { Bytes b = mdns(kResponse, {ptr("Cam 1", 0)}); b.resize(b.size() - 3); return b; }(),
       std::nullopt, ""},
      {"empty", {}, std::nullopt, ""},
  };
  const DnssdUDPEngine engine;
  for (const auto& c : cases) {
    auto a = readMdnsAnnouncement(engine, {"10.0.0.9", ""}, c.wire);
    ASSERT_EQ(a.has_value(), c.kind.has_value()) << c.what;
    if (!a) continue;
    EXPECT_EQ(a->kind, *c.kind) << c.what;
    EXPECT_STREQ(a->method, "dnssd");
    EXPECT_EQ(a->ip, "10.0.0.9") << c.what;
    if (a->kind == Kind::goodbye) {
      EXPECT_EQ(a->device, nullptr);
      EXPECT_EQ(a->identity, c.instance) << c.what;
      continue;
    }
    const auto* d = dynamic_cast<const RawDNSSDDevice*>(a->device.get());
    ASSERT_NE(d, nullptr) << c.what;
    EXPECT_EQ(d->info.InstanceName, c.instance) << c.what;
    EXPECT_EQ(d->info.Manufacturer, "AXIS") << c.what;
  }
}

// A hello's raw device is the search's: the same bytes as an answer give
// the same device, addresses listed on the arrival network included.
TEST(MdnsAnnouncement, HelloIsWhatTheEngineMakesOfAnAnswer) {
  net::NetInterface lan;
  lan.index = 2;
  lan.name = "eth0";
  lan.addresses = {{"10.0.0.2", 24}};
  const DnssdUDPEngine engine(SearchedNetworks{{lan}, {lan.index}});
  const Sender from{"10.0.0.9", "", {2, "eth0"}};
  Bytes wire = mdns(kResponse, {ptr("Cam 1", 4500)}, {srv("Cam 1", 120), txt("Cam 1", 4500), addr(120)});
  auto a = readMdnsAnnouncement(engine, from, wire);
  auto answer = engine.processResponse(from, wire);
  ASSERT_TRUE(a && answer.ok());
  EXPECT_EQ(a->device->describe(), (*answer)->describe());
  EXPECT_EQ(a->device->arrivedOn().name, "eth0");
}

// --- SSDP -----------------------------------------------------------------

constexpr const char* kDescription =
    R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)"
    R"(<friendlyName>Door</friendlyName><manufacturer>Acme</manufacturer>)"
    R"(<serialNumber>SN-7</serialNumber></device></root>)";

std::string notify(const std::string& nts, const std::string& location) {
  return fmt::format(
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
      "LOCATION: {}\r\nNT: upnp:rootdevice\r\nNTS: {}\r\n"
      "USN: uuid:2fac1234-31f8-11b4-a222-08002b34c003::upnp:rootdevice\r\n\r\n",
      location, nts);
}

TEST(SsdpNotify, HelloGoodbyeOrNothing) {
  testing::HttpServer srv([](const testing::HttpRequest&) {
    return testing::httpReply("HTTP/1.1 200 OK", kDescription, {"Content-Type: text/xml"});
  });
  const std::string loc = srv.base() + "/desc.xml";
  const std::string usn = "uuid:2fac1234-31f8-11b4-a222-08002b34c003::upnp:rootdevice";
  struct Case {
    const char* what;
    std::string datagram;
    std::optional<Kind> kind;
    int fetches;
    bool refused = false;  // an alive by its header, whose LOCATION is refused
  } cases[] = {
      {"alive", notify("ssdp:alive", loc), Kind::hello, 1},
      {"odd case: header names and NTS value",
       "NOTIFY * HTTP/1.1\r\nhost: 239.255.255.250:1900\r\nlocation: " + loc +
           "\r\nnt: upnp:rootdevice\r\nnTs: SSDP:Alive\r\nUsn: " + usn + "\r\n\r\n",
       Kind::hello, 1},
      {"alive, HTTP/1.0, bare LF line ends",
       "NOTIFY * HTTP/1.0\nLOCATION: " + loc + "\nNTS: ssdp:alive\n\n", Kind::hello, 1},
      {"byebye", notify("ssdp:byebye", loc), Kind::goodbye, 0},
      {"byebye without LOCATION or USN", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:byebye\r\n\r\n",
       Kind::goodbye, 0},
      {"update", notify("ssdp:update", loc), std::nullopt, 0},
      {"no NTS", "NOTIFY * HTTP/1.1\r\nLOCATION: " + loc + "\r\n\r\n", std::nullopt, 0},
      {"method in lower case", "notify * HTTP/1.1\r\nNTS: ssdp:byebye\r\n\r\n", std::nullopt, 0},
      {"another target", "NOTIFY /x HTTP/1.1\r\nNTS: ssdp:byebye\r\n\r\n", std::nullopt, 0},
      {"M-SEARCH of another host",
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
       "ST: ssdp:all\r\n\r\n",
       std::nullopt, 0},
      {"an answer", "HTTP/1.1 200 OK\r\nLOCATION: " + loc + "\r\nST: upnp:rootdevice\r\n\r\n",
       std::nullopt, 0},
      {"header not closed", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:byebye\r\n", std::nullopt, 0},
      {"bad header name", "NOTIFY * HTTP/1.1\r\nN(S: ssdp:byebye\r\n\r\n", std::nullopt, 0},
      {"request line without version", "NOTIFY *\r\nNTS: ssdp:byebye\r\n\r\n", std::nullopt, 0},
      {"alive without LOCATION", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n", std::nullopt, 0,
       true},
      {"alive at a host name", notify("ssdp:alive", fmt::format("http://localhost:{}/d.xml", srv.port())),
       std::nullopt, 0, true},
      {"empty", "", std::nullopt, 0},
  };
  net::NetInterface lan;
  lan.index = 2;
  lan.name = "eth0";
  lan.addresses = {{"10.0.0.2", 24}};
  const UpnpUDPEngine engine(SearchedNetworks{{lan}, {lan.index}});
  const Sender from{"127.0.0.1", "", {2, "eth0"}};
  for (const auto& c : cases) {
    const std::size_t before = srv.requests().size();
    auto a = readSsdpNotify(engine, from, bytes(c.datagram));
    EXPECT_EQ(static_cast<int>(srv.requests().size() - before), c.fetches) << c.what;
    EXPECT_EQ(ssdpNotifyKind(bytes(c.datagram)), c.refused ? Kind::hello : c.kind) << c.what;
    ASSERT_EQ(a.has_value(), c.kind.has_value()) << c.what;
    if (!a) continue;
    EXPECT_EQ(a->kind, *c.kind) << c.what;
    EXPECT_STREQ(a->method, "upnp");
    EXPECT_EQ(a->ip, "127.0.0.1");
    if (a->kind == Kind::goodbye) {
      EXPECT_EQ(a->identity, c.datagram.find("USN") == std::string::npos ? "" : usn) << c.what;
      continue;
    }
    EXPECT_EQ(a->device->describe(),
              "{ip:127.0.0.1 upnpDescDevice:{FriendlyName:Door Manufacturer:Acme ModelName: "
              "SerialNumber:SN-7 PresentationURL:}}")
        << c.what;
  }
}

// The description fetch of an alive ends at once when the listener stops.
TEST(SsdpNotify, FetchEndsWhenCancelled) {
  testing::SilentServer silent;
  OneShot cancel;
  std::thread raise([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.raise();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto a = readSsdpNotify(UpnpUDPEngine{}, {"127.0.0.1", ""},
                          bytes(notify("ssdp:alive", fmt::format("http://127.0.0.1:{}/d.xml", silent.port()))),
                          cancel.fd());
  auto took = std::chrono::steady_clock::now() - t0;
  raise.join();
  EXPECT_FALSE(a);
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::milliseconds(600));
}

// --- WS-Discovery -----------------------------------------------------------

// A WS-Discovery message whose Body holds <d:element> with the given
// children, in SOAP 1.2 with one set of prefixes or SOAP 1.1 with another.
std::string wsd(const std::string& element, const std::string& children, bool soap11 = false) {
  if (soap11) {
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
        R"( xmlns:wsa="http://www.w3.org/2005/08/addressing")"
        R"( xmlns:wsdd="http://schemas.xmlsoap.org/ws/2005/04/discovery")"
        R"( xmlns:dn="http://www.onvif.org/ver10/network/wsdl">)"
        R"(<SOAP-ENV:Header><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/{0})"
        R"(</wsa:Action></SOAP-ENV:Header><SOAP-ENV:Body><wsdd:{0}>{1}</wsdd:{0}>)"
        R"(</SOAP-ENV:Body></SOAP-ENV:Envelope>)",
        element, children);
  }
  return fmt::format(
      R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope")"
      R"( xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing")"
      R"( xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery")"
      R"( xmlns:dn="http://www.onvif.org/ver10/network/wsdl")"
      R"( xmlns:pub="http://schemas.microsoft.com/windows/pub/2005/07">)"
      R"(<s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/{0}</a:Action>)"
      R"(</s:Header><s:Body><d:{0}>{1}</d:{0}></s:Body></s:Envelope>)",
      element, children);
}
std::string epr(const std::string& address, const std::string& prefix = "a") {
  return fmt::format("<{0}:EndpointReference><{0}:Address>{1}</{0}:Address></{0}:EndpointReference>",
                     prefix, address);
}
const std::string kEndpoint = "urn:uuid:5f5a69c2-e0ae-504f-829b-00408c1b2c3d";
const std::string kChildren =
    epr(kEndpoint) + "<d:Types>dn:NetworkVideoTransmitter</d:Types>" +
    "<d:Scopes>onvif://www.onvif.org/name/Gate%20cam onvif://www.onvif.org/hardware/Q1615</d:Scopes>" +
    "<d:XAddrs>http://10.0.0.9/onvif/device_service http://10.0.0.77/onvif/device_service</d:XAddrs>" +
    "<d:MetadataVersion>3</d:MetadataVersion>";

TEST(WsdAnnouncement, HelloGoodbyeOrNothing) {
  struct Case {
    const char* what;
    std::string doc;
    std::optional<Kind> kind;
  } cases[] = {
      {"Hello, SOAP 1.2", wsd("Hello", kChildren), Kind::hello},
      {"Hello, SOAP 1.1, the W3C addressing namespace, other prefixes",
       wsd("Hello",
           epr(kEndpoint, "wsa") + "<wsdd:Types>dn:NetworkVideoTransmitter</wsdd:Types>"
               "<wsdd:XAddrs>http://10.0.0.9/onvif/device_service</wsdd:XAddrs>",
           true),
       Kind::hello},
      {"Hello of a computer (wsdd)",
       wsd("Hello", epr(kEndpoint) + "<d:Types>pub:Computer</d:Types><d:MetadataVersion>1</d:MetadataVersion>"),
       std::nullopt},
      {"Hello without Types", wsd("Hello", epr(kEndpoint)), std::nullopt},
      {"Hello without an endpoint", wsd("Hello", "<d:Types>dn:NetworkVideoTransmitter</d:Types>"),
       std::nullopt},
      {"Bye", wsd("Bye", epr(kEndpoint)), Kind::goodbye},
      {"Bye with its Types", wsd("Bye", epr(kEndpoint) + "<d:Types>dn:NetworkVideoTransmitter</d:Types>"),
       Kind::goodbye},
      {"Bye, SOAP 1.1", wsd("Bye", epr(kEndpoint, "wsa"), true), Kind::goodbye},
      {"Bye of a computer", wsd("Bye", epr(kEndpoint) + "<d:Types>pub:Computer</d:Types>"), std::nullopt},
      {"Bye without an address", wsd("Bye", "<a:EndpointReference></a:EndpointReference>"), std::nullopt},
      {"Bye without an endpoint", wsd("Bye", ""), std::nullopt},
      {"Bye with two words for an address", wsd("Bye", epr("urn:a urn:b")), std::nullopt},
      {"Probe of another host", wsd("Probe", "<d:Types>dn:NetworkVideoTransmitter</d:Types>"), std::nullopt},
      {"ProbeMatches", wsd("ProbeMatches", "<d:ProbeMatch>" + kChildren + "</d:ProbeMatch>"), std::nullopt},
      {"not SOAP", "<Envelope><Body><Hello/></Body></Envelope>", std::nullopt},
      {"truncated", wsd("Hello", kChildren).substr(0, 300), std::nullopt},
      {"not XML", std::string(200, '<'), std::nullopt},
      {"nested past the limit",
       [] {
         std::string d = wsd("Hello", "@");
         std::string deep;
         for (int i = 0; i < 40; ++i) deep += "<d:X>";
         for (int i = 0; i < 40; ++i) deep += "</d:X>";
         return d.replace(d.find('@'), 1, deep);
       }(),
       std::nullopt},
      {"an entity declaration",
       R"(<!DOCTYPE s:Envelope [<!ENTITY x "y">]>)" + wsd("Bye", epr(kEndpoint)), std::nullopt},
      {"empty", "", std::nullopt},
  };
  const OnvifUDPEngine engine;
  for (const auto& c : cases) {
    auto a = readWsdAnnouncement(engine, {"10.0.0.9", ""}, bytes(c.doc));
    ASSERT_EQ(a.has_value(), c.kind.has_value()) << c.what;
    if (!a) continue;
    EXPECT_EQ(a->kind, *c.kind) << c.what;
    EXPECT_STREQ(a->method, "onvif");
    EXPECT_EQ(a->ip, "10.0.0.9");
    if (a->kind == Kind::goodbye) {
      EXPECT_EQ(a->identity, kEndpoint) << c.what;
      EXPECT_EQ(a->device, nullptr);
    } else {
      EXPECT_EQ(a->device->identity(), kEndpoint) << c.what;
    }
  }
}

// A Hello makes the raw device that a ProbeMatch with the same children
// makes: the same service chosen, the same addresses listed, the same gate
// for a sender off the network of its arrival interface.
TEST(WsdAnnouncement, HelloIsWhatTheEngineMakesOfAProbeMatch) {
  net::NetInterface lan;
  lan.index = 2;
  lan.name = "eth0";
  lan.addresses = {{"10.0.0.2", 24}};
  const OnvifUDPEngine engine(SearchedNetworks{{lan}, {lan.index}});
  const std::string hello = wsd("Hello", kChildren);
  const std::string match = wsd("ProbeMatches", "<d:ProbeMatch>" + kChildren + "</d:ProbeMatch>");
  for (const Sender& from : {Sender{"10.0.0.9", "", {2, "eth0"}}, Sender{"10.9.9.9", "", {2, "eth0"}}}) {
    auto a = readWsdAnnouncement(engine, from, bytes(hello));
    auto answer = engine.processResponse(from, bytes(match));
    ASSERT_TRUE(a && answer.ok()) << from.ip;
    const auto& h = dynamic_cast<const RawOnvifDevice&>(*a->device);
    const auto& p = dynamic_cast<const RawOnvifDevice&>(**answer);
    EXPECT_EQ(h.describe(), p.describe()) << from.ip;
    EXPECT_EQ(h.serviceURL, p.serviceURL) << from.ip;
    EXPECT_EQ(h.listedIPs, p.listedIPs) << from.ip;
  }
  auto on = readWsdAnnouncement(engine, {"10.0.0.9", "", {2, "eth0"}}, bytes(hello));
  const auto& d = dynamic_cast<const RawOnvifDevice&>(*on->device);
  EXPECT_EQ(d.serviceURL, "http://10.0.0.9:80/onvif/device_service");
  EXPECT_EQ(d.listedIPs, (std::vector<std::string>{"10.0.0.77"}));
  EXPECT_EQ(d.match.name, "Gate cam");
}

}  // namespace
}  // namespace sitekit::discover
