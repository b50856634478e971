#include "discover/upnp_engine.h"

#include "discover/discoverers.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "support/http_server.h"

namespace sitekit::discover {
namespace {

using testing::HttpRequest;
using testing::HttpServer;
using testing::httpReply;

constexpr const char* kDescription = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>
    <friendlyName>Entrance counter</friendlyName>
    <manufacturer>Acme</manufacturer>
    <modelName>  PC-2 </modelName>
    <serialNumber>SN-0001</serialNumber>
    <presentationURL>http://10.0.0.5/</presentationURL>
    <deviceList><device><manufacturer>Other</manufacturer></device></deviceList>
  </device>
</root>)";

std::string ssdpAnswer(const std::string& locationLine) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n" + locationLine +
         "ST: upnp:rootdevice\r\n\r\n";
}

Result<RawDevicePtr> process(const std::string& datagram) {
  return UpnpUDPEngine().processResponse(
      {"10.0.0.5", ""}, {reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()});
}

TEST(UpnpUDPEngine, SearchRequestAndAddresses) {
  UpnpUDPEngine e;
  auto reqs = e.createSearchRequests();
  ASSERT_TRUE(reqs.ok());
  ASSERT_EQ(reqs->size(), 1u);
  std::string msg(reqs->at(0).begin(), reqs->at(0).end());
  EXPECT_EQ(msg,
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
            "MX: 1\r\nST: ssdp:all\r\n\r\n");
  EXPECT_EQ(msg.size(), 94u);
  EXPECT_EQ(e.getDestAddrV4().str(), "239.255.255.250:1900");
  EXPECT_EQ(e.getSrcAddrV4().str(), "239.255.255.250:0");
  EXPECT_FALSE(e.getDestAddrV6());
  EXPECT_FALSE(e.getSrcAddrV6());
  EXPECT_EQ(e.name(), "UPnP");
}

TEST(Discoverers, UpnpSearchRunsBetweenPingAndDnssd) {
  std::vector<std::string> names;
  for (const auto& d : makeDiscoverers({})) names.push_back(d->name());
  EXPECT_EQ(names, (std::vector<std::string>{"ping", "UPnP", "DNS-SD"}));
}

TEST(UpnpUDPEngine, DescriptionBecomesRawDevice) {
  HttpServer srv([](const HttpRequest& req) {
    if (req.target == "/moved") return httpReply("HTTP/1.1 302 Found", "", {"Location: /desc.xml"});
    return httpReply("HTTP/1.1 200 OK", kDescription, {"Content-Type: text/xml"});
  });
  for (const char* field : {"LOCATION", "location", "Location"}) {
    for (const char* path : {"/desc.xml", "/moved"}) {
      auto r = process(ssdpAnswer(fmt::format("{}: {}{}\r\n", field, srv.base(), path)));
      ASSERT_TRUE(r.ok()) << field << path << ": " << r.error().text();
      const auto* d = dynamic_cast<const RawUPnPDevice*>(r->get());
      ASSERT_NE(d, nullptr);
      // ip is the answering host, not the LOCATION's.
      EXPECT_EQ(d->describe(),
                "{ip:10.0.0.5 upnpDescDevice:{FriendlyName:Entrance counter Manufacturer:Acme "
                "ModelName:  PC-2  SerialNumber:SN-0001 PresentationURL:http://10.0.0.5/}}");
    }
  }
}

TEST(UpnpUDPEngine, Failures) {
  HttpServer srv([](const HttpRequest& req) {
    if (req.target == "/latin1.xml") {
      return httpReply("HTTP/1.1 200 OK",
                       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root><device>"
                       "<manufacturer>Acme</manufacturer></device></root>");
    }
    if (req.target == "/broken.html") {
      return httpReply("HTTP/1.1 404 Not Found", "<html><body><p>Not Found</body></html>");
    }
    return httpReply("HTTP/1.1 404 Not Found", "<html><body><p>Not Found</p></body></html>");
  });
  auto loc = [&](const char* path) { return ssdpAnswer(fmt::format("LOCATION: {}{}\r\n", srv.base(), path)); };
  struct Case {
    std::string datagram;
    const char* error;  // nullptr: a raw device with empty description fields
  } cases[] = {
      {"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nLOCATION: http://h/\r\n\r\n",
       "error parsing UDP response packet"},
      {"HTTP/1.1 200 OK\r\nLOCATION: http://h/", "error parsing UDP response packet"},
      {ssdpAnswer(""), "error retrieving location URL"},
      {ssdpAnswer("LOCATION: \r\n"), "error retrieving location URL"},
      {ssdpAnswer("LOCATION: http://10.0.0.5:80x/d.xml\r\n"), "error retrieving location URL"},
      {ssdpAnswer("LOCATION: http://10.0.0.5/%zz\r\n"), "error retrieving location URL"},
      {ssdpAnswer("LOCATION: http://fe80::1/d.xml\r\n"), "error retrieving location URL"},
      {ssdpAnswer("LOCATION: http://[::1]:1/d.xml\r\n"), "error retrieving device description"},
      {ssdpAnswer("LOCATION: desc.xml\r\n"), "error retrieving device description"},
      {ssdpAnswer("LOCATION: ftp://127.0.0.1:1/d.xml\r\n"), "error retrieving device description"},
      {loc("/latin1.xml"), "error parsing device description"},
      {loc("/broken.html"), "error parsing device description"},
      {loc("/missing.html"), nullptr},
  };
  for (const auto& c : cases) {
    auto r = process(c.datagram);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.datagram << ": " << r.error().text();
      EXPECT_EQ((*r)->describe(),
                "{ip:10.0.0.5 upnpDescDevice:{FriendlyName: Manufacturer: ModelName: "
                "SerialNumber: PresentationURL:}}");
    } else {
      ASSERT_FALSE(r.ok()) << c.datagram;
      EXPECT_EQ(r.error().text(), c.error) << c.datagram;
    }
  }
}

// The description is asked of the answering host, or of another address on
// the network of the interface the answer came in on; every case's LOCATION
// is the one test server (on 127.0.0.1), the networks around it vary.
TEST(UpnpUDPEngine, FetchesLocationOnlyAtTheSenderOrOnItsNetwork) {
  HttpServer srv([](const HttpRequest&) {
    return httpReply("HTTP/1.1 200 OK", kDescription, {"Content-Type: text/xml"});
  });
  auto network = [](const char* ip, int prefixLen) {
    net::NetInterface lan;
    lan.index = 2;
    lan.name = "eth0";
    lan.addresses = {{ip, prefixLen}};
    return SearchedNetworks{{lan}, {lan.index}};
  };
  const net::InterfaceRef eth0{2, "eth0"}, eth1{3, "eth1"};
  const std::string atServer = fmt::format("LOCATION: {}/d.xml\r\n", srv.base());
  struct Case {
    const char* name;
    SearchedNetworks nets;
    Sender from;
    std::string location;
    bool fetched;
  } cases[] = {
      {"the sender's own address", network("10.0.0.2", 24), {"127.0.0.1", "", eth0}, atServer,
       true},
      {"another host on the sender's network", network("127.0.0.2", 24), {"127.0.0.9", "", eth0},
       atServer, true},
      {"a host off the sender's network", network("10.0.0.2", 24), {"10.0.0.5", "", eth0},
       atServer, false},
      {"a host on the network of another interface", network("127.0.0.2", 24),
       {"127.0.0.9", "", eth1}, atServer, false},
      {"a host name, even one for the sender", network("127.0.0.2", 24), {"127.0.0.1", "", eth0},
       fmt::format("LOCATION: http://localhost:{}/d.xml\r\n", srv.port()), false},
      {"no network known", {}, {"10.0.0.5", "", eth0}, atServer, true},
  };
  for (const auto& c : cases) {
    const std::size_t before = srv.requests().size();
    const std::string datagram = ssdpAnswer(c.location);
    auto r = UpnpUDPEngine(c.nets).processResponse(
        c.from, {reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()});
    EXPECT_EQ(srv.requests().size() - before, c.fetched ? 1U : 0U) << c.name;
    if (r.ok()) {
      EXPECT_TRUE(c.fetched) << c.name;
      EXPECT_EQ((*r)->getIP(), c.from.ip) << c.name;
    } else {
      EXPECT_FALSE(c.fetched) << c.name << ": " << r.error().text();
      EXPECT_EQ(r.error().text(), "error retrieving location URL") << c.name;
    }
  }
}

TEST(UpnpUDPEngine, SilentDescriptionHostTimesOut) {
  testing::SilentServer silent;
  auto start = std::chrono::steady_clock::now();
  auto r = process(ssdpAnswer(fmt::format("LOCATION: http://127.0.0.1:{}/d.xml\r\n", silent.port())));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "error retrieving device description");
  // Its own 2-second limit: not the 5 seconds of a device question.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

}  // namespace
}  // namespace sitekit::discover
