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
