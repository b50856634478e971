#include "discover/dnssd_engine.h"

#include <gtest/gtest.h>

#include "net/dns_message.h"
#include "net/dns_test_wire.h"
#include "support/log_capture.h"

namespace sitekit::discover {
namespace {

namespace dns = net::dns;
using dns::testing::Wire;
using Bytes = std::vector<std::uint8_t>;

Bytes record(const std::string& owner, std::uint16_t type, const Bytes& rdata) {
  Wire w;
  w.name(owner).rr(type, 0x8001, 120, rdata.size());
  w.b.insert(w.b.end(), rdata.begin(), rdata.end());
  return w.b;
}
Bytes ptr(const std::string& owner, const std::string& instanceLabel) {
  return record(owner, dns::TypePTR, Wire{}.u8(instanceLabel.size()).text(instanceLabel).name(owner).b);
}
Bytes txt(const std::string& owner, const std::vector<std::string>& strings) {
  Wire rdata;
  for (const auto& s : strings) rdata.u8(s.size()).text(s);
  return record(owner, dns::TypeTXT, rdata.b);
}
Bytes srv(const std::string& owner, unsigned port, const std::string& target) {
  return record(owner, dns::TypeSRV, Wire{}.u16(0).u16(0).u16(port).name(target).b);
}
Bytes a(const std::string& owner, std::initializer_list<unsigned> ip) {
  return record(owner, dns::TypeA, Wire{}.raw(ip).b);
}
Bytes aaaa(const std::string& owner) {
  return record(owner, dns::TypeAAAA, Bytes(16, 0xfd));
}
Bytes message(const std::vector<Bytes>& answers, const std::vector<Bytes>& authority = {},
              const std::vector<Bytes>& additional = {}) {
  Wire w;
  w.header(0, 0x8400, 0, answers.size(), authority.size(), additional.size());
  for (const auto* section : {&answers, &authority, &additional}) {
    for (const auto& rr : *section) w.b.insert(w.b.end(), rr.begin(), rr.end());
  }
  return w.b;
}

const std::string axisType = "_axis-video._tcp.local";
const std::string instance = "Cam 1.2._axis-video._tcp.local";

TEST(DnssdQueries, OnePtrQueryOf40BytesPerServiceType) {
  auto reqs = DnssdUDPEngine{}.createSearchRequests();
  ASSERT_TRUE(reqs.ok());
  ASSERT_EQ(reqs->size(), serviceTypes().size());
  std::vector<std::string> names;
  for (const auto& q : *reqs) {
    EXPECT_EQ(q.size(), 40u);
    auto m = dns::decodeMessage(q);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->header.flags, 0);
    ASSERT_EQ(m->questions.size(), 1u);
    EXPECT_EQ(m->questions[0].type, dns::TypePTR);
    EXPECT_EQ(m->questions[0].cls, dns::ClassIN);  // unicast-response bit clear
    EXPECT_TRUE(m->answers.empty() && m->authorities.empty() && m->additionals.empty());
    names.push_back(m->questions[0].name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"_axis-video._tcp.local.", "_korrindale._tcp.local."}));
}

struct ResponseCase {
  const char* what;
  Bytes wire;
  DnssdDeviceInfo want;
  std::vector<std::string> warnings;
};

TEST(DnssdResponse, RecordsBecomeDeviceInfo) {
  const ResponseCase cases[] = {
      {"announcement",
       message({ptr(axisType, "Cam 1.2")}, {},
               {srv(instance, 80, "cam-1.local"),
                txt(instance, {"a=b", "a=b=c", "flag", "", "=x", "q=\"\\"}),
                a("cam-1.local", {10, 0, 0, 5}), aaaa("cam-1.local"), a("cam-1.local", {10, 0, 0, 5})}),
       {"AXIS", "Cam 1.2", "cam-1.local.:80", {{"a", "b"}, {"", "x"}, {"q", "\\\"\\\\"}},
        {"10.0.0.5", "10.0.0.5"}},
       {"Ignoring invalid DNS-SD text record: a=b=c", "Ignoring invalid DNS-SD text record: flag",
        "Ignoring invalid DNS-SD text record:        "}},  // the empty string, padded
      {"korrindale, later key wins",
       message({ptr("_korrindale._tcp.local", "KD-7"), txt("KD-7._korrindale._tcp.local", {"k=1", "k=2"})}),
       {"Korrindale", "KD-7", "", {{"k", "2"}}, {}},
       {}},
      {"only A records", message({a("x.local", {192, 168, 1, 9}), a("y.local", {192, 168, 1, 10})}),
       {"", "", "", {}, {"192.168.1.9", "192.168.1.10"}},
       {}},
      {"AAAA only", message({aaaa("x.local")}), {}, {}},
      {"enumeration PTR after the service's",
       message({ptr(axisType, "Cam 1.2"), ptr("_services._dns-sd._udp.local", "_axis-video._tcp")}),
       {"", "Cam 1.2", "", {}, {}},
       {"Ignoring unknown DNS-SD service type: _services._dns-sd._udp.local."}},
      {"owner differs in case only", message({ptr("_AXIS-video._tcp.local", "Cam")}), {},
       {"Ignoring unknown DNS-SD service type: _AXIS-video._tcp.local."}},
      {"instance with escaped bytes", message({ptr(axisType, "caf\xE9 (2)")}),
       {"AXIS", "caf233 (2)", "", {}, {}},
       {}},
      {"SRV target holding a colon", message({srv(instance, 8080, "fe80::1.local")}),
       {"", "", "[fe80::1.local.]:8080", {}, {}},
       {}},
      {"authority section is not read",
       message({a("x.local", {10, 0, 0, 1})}, {a("ns.local", {10, 0, 0, 2})}, {a("z.local", {10, 0, 0, 3})}),
       {"", "", "", {}, {"10.0.0.1", "10.0.0.3"}},
       {}},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    auto rd = DnssdUDPEngine{}.processResponse({"10.0.0.5", ""}, c.wire);
    ASSERT_TRUE(rd.ok()) << c.what << ": " << rd.error().text();
    const auto* dev = dynamic_cast<const RawDNSSDDevice*>(rd->get());
    ASSERT_NE(dev, nullptr) << c.what;
    EXPECT_EQ(dev->getIP(), "10.0.0.5");
    EXPECT_EQ(dev->info.Manufacturer, c.want.Manufacturer) << c.what;
    EXPECT_EQ(dev->info.InstanceName, c.want.InstanceName) << c.what;
    EXPECT_EQ(dev->info.HostAndPort, c.want.HostAndPort) << c.what;
    EXPECT_EQ(dev->info.ExtraInfo, c.want.ExtraInfo) << c.what;
    EXPECT_EQ(dev->info.ipAddrs, c.want.ipAddrs) << c.what;
    EXPECT_EQ(logs.count("\x1b[33mWARN"), static_cast<int>(c.warnings.size())) << c.what << logs.text();
    for (const auto& w : c.warnings) EXPECT_EQ(logs.count(w), 1) << c.what << ": " << w;
  }
}

TEST(DnssdResponse, Rejections) {
  testing::LogCapture logs;
  DnssdUDPEngine engine;
  auto none =
      engine.processResponse({"10.0.0.5", ""}, message({}, {}, {a("x.local", {10, 0, 0, 1})}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "response had no answers");

  Bytes forward = Wire{}.header(0, 0x8400, 0, 1, 0, 0).ptr(14).rr(1, 1, 0, 4).raw({1, 2, 3, 4}).b;
  auto bad = engine.processResponse({"10.0.0.5", ""}, forward);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "error parsing UDP response packet");
  EXPECT_EQ(logs.count("does not point backward"), 1);  // the decoder's own text, at error level
  EXPECT_EQ(logs.count("\x1b[31mERRO"), 1) << logs.text();
}

TEST(DnssdResponse, DebugLogCarriesTheDump) {
  testing::LogCapture logs;
  auto rd = DnssdUDPEngine{}.processResponse({"fe80::1", "eth0"}, message({ptr(axisType, "Cam 1.2")}));
  ASSERT_TRUE(rd.ok());
  EXPECT_EQ(logs.count("DNS-SD response from fe80::1:\n;; id: 0, opcode: QUERY, rcode: NOERROR\n"
                       ";; flags: qr aa\n"),
            1)
      << logs.text();
  EXPECT_EQ(logs.count("_axis-video._tcp.local.\t120\tCLASS32769\tPTR\tCam\\ 1\\.2._axis-video"), 1);
  // The zone travels beside the address, never inside its text.
  EXPECT_EQ((*rd)->getIP(), "fe80::1");
  EXPECT_EQ((*rd)->getZone(), "eth0");
  EXPECT_EQ((*rd)->describe().find("eth0"), std::string::npos);
}

}  // namespace
}  // namespace sitekit::discover

namespace sitekit::discover {
namespace {

// The address records of an answer are a claim: kept only inside a network
// of the interface the answer arrived on, never the laptop's own address.
TEST(DnssdResponse, ListedAddressesOnlyOnTheArrivalNetwork) {
  SearchedNetworks nets;
  nets.all = {{2, "eth0", "", true, false, true, true, true, {{"10.0.0.1", 24}}},
              {3, "wg0", "", true, false, false, false, true, {{"10.8.0.2", 8}}}};
  nets.searched = {2};
  DnssdUDPEngine engine(nets);
  Bytes answer = message({ptr(axisType, "Cam")}, {},
                         {a("x.local", {10, 0, 0, 50}), a("x.local", {10, 0, 0, 5}),
                          a("x.local", {10, 20, 30, 40}), a("x.local", {10, 0, 0, 1}),
                          a("x.local", {10, 8, 0, 9})});
  auto rd = engine.processResponse({"10.0.0.5", "", {2, "eth0"}}, answer);
  ASSERT_TRUE(rd.ok()) << rd.error().text();
  const auto* sd = dynamic_cast<const RawDNSSDDevice*>(rd->get());
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->listedIPs, (std::vector<std::string>{"10.0.0.50"}));
  EXPECT_EQ(sd->arrivedOn(), (net::InterfaceRef{2, "eth0"}));
  EXPECT_EQ(sd->info.ipAddrs.size(), 5U);  // what it said, for the debug log
  auto unknown = engine.processResponse({"10.0.0.5"}, answer);  // arrival interface not known
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(dynamic_cast<const RawDNSSDDevice&>(**unknown).listedIPs.empty());
}

}  // namespace
}  // namespace sitekit::discover
