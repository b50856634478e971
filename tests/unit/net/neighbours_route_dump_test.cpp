#include "net/neighbours_route_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sitekit::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Socket addresses as macOS lays them out: length byte, family byte, then
// the family's fields.
Bytes sin4(std::initializer_list<std::uint8_t> ip, std::uint8_t len = 16) {
  Bytes b = {len, 2, 0, 0};
  b.insert(b.end(), ip);
  b.resize(len);
  return b;
}
Bytes sin6(std::initializer_list<std::uint8_t> ip) {
  Bytes b = {28, 30, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), ip);
  b.resize(28);
  return b;
}
// sockaddr_dl: index 4, type 6 (Ethernet), the name, then the address;
// 20 bytes at least, like the system's.
Bytes sdl(const std::string& name, Bytes mac) {
  std::size_t len = std::max<std::size_t>(20, 8 + name.size() + mac.size());
  Bytes b = {
      static_cast<std::uint8_t>(len),        18, 4, 0, 6, static_cast<std::uint8_t>(name.size()),
      static_cast<std::uint8_t>(mac.size()), 0};
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), mac.begin(), mac.end());
  b.resize(len);
  return b;
}

template <typename T>
void put(Bytes& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// One rt_msghdr record: 92 bytes of header in host byte order (msglen at 0,
// version at 2, type at 3, index at 4, flags at 8, addrs at 12), then the
// socket addresses, each padded to 4 bytes.
struct Record {
  std::vector<Bytes> addrs;
  std::uint32_t which = 0x3;  // RTA_DST | RTA_GATEWAY
  std::uint8_t version = 5;
  std::uint8_t type = 4;        // RTM_GET
  int lengthChange = 0;         // added to the true length in rtm_msglen
  std::uint32_t flags = 0x400;  // RTF_LLINFO
  std::uint16_t index = 0;      // rtm_index
};
Bytes record(const Record& r) {
  Bytes b(92, 0);
  b[2] = r.version;
  b[3] = r.type;
  put<std::uint16_t>(b, 4, r.index);
  put<std::uint32_t>(b, 8, r.flags);
  put<std::uint32_t>(b, 12, r.which);
  for (const Bytes& a : r.addrs) {
    b.insert(b.end(), a.begin(), a.end());
    b.resize(b.size() + (4 - a.size() % 4) % 4 + (a.empty() ? 4 : 0));
  }
  put<std::uint16_t>(b, 0, static_cast<std::uint16_t>(static_cast<int>(b.size()) + r.lengthChange));
  return b;
}
Bytes dump(std::initializer_list<Bytes> records) {
  Bytes out;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

const Bytes macA = {0xb8, 0xa4, 0x4f, 0x1a, 0x00, 0x21};
const Bytes macB = {0xac, 0xcc, 0x8e, 0x5e, 0x00, 0x22};
const Bytes camera4 = record({{sin4({10, 23, 0, 21}), sdl("en0", macA)}});
const Bytes sensor6 = record(
    {{sin6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22}), sdl("en0", macB)}});
using Want = std::vector<std::pair<std::string, std::string>>;
const Want cameraOnly = {{"10.23.0.21", "b8:a4:4f:1a:00:21"}};
const Want both = {{"10.23.0.21", "b8:a4:4f:1a:00:21"}, {"2001:db8::22", "ac:cc:8e:5e:00:22"}};

TEST(RouteDump, RecordsToNeighbours) {
  struct Case {
    const char* name;
    Bytes dump;
    Want want;
    std::size_t skipped;
    const char* fault;  // the start of the fault; nullptr: read to the end
  } cases[] = {
      {"empty", {}, {}, 0, nullptr},
      {"IPv4 and IPv6 entries", dump({camera4, sensor6}), both, 0, nullptr},
      {"the address follows a long interface name",
       dump({record({{sin4({10, 23, 0, 21}), sdl("bridge100", macA)}})}), cameraOnly, 0, nullptr},
      {"link-local address without the kernel's interface index",
       dump({record(
           {{sin6({0xfe, 0x80, 0, 4, 0, 0, 0, 0, 0xba, 0xa4, 0x4f, 0xff, 0xfe, 0x1a, 0, 0x21}),
             sdl("en0", macA)}})}),
       {{"fe80::baa4:4fff:fe1a:21", "b8:a4:4f:1a:00:21"}},
       0,
       nullptr},
      {"a trimmed address padded to 4 bytes",
       dump({record({{sin4({10, 23, 0, 21}, 9), sdl("en0", macA)}})}), cameraOnly, 0, nullptr},
      {"incomplete: no link-layer address yet",
       dump({record({{sin4({10, 23, 0, 30}), sdl("en0", {})}}), camera4}), cameraOnly, 1, nullptr},
      {"broadcast, multicast and zero addresses",
       dump({record({{sin4({10, 23, 0, 255}), sdl("en0", Bytes(6, 0xff))}}),
             record({{sin4({224, 0, 0, 251}), sdl("en0", {0x01, 0x00, 0x5e, 0, 0, 0xfb})}}),
             record({{sin4({10, 23, 0, 31}), sdl("en0", Bytes(6, 0))}}), camera4}),
       cameraOnly, 3, nullptr},
      {"a link-layer address of another length",
       dump({record({{sin4({10, 23, 0, 32}), sdl("fw0", Bytes(8, 0x02))}}), camera4}), cameraOnly,
       1, nullptr},
      {"unknown address families",
       dump({record(
                 {{Bytes{16, 16, 0, 0, 10, 23, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0}, sdl("en0", macB)}}),
             record({{sin4({10, 23, 0, 34}), sin4({10, 23, 0, 1})}}), camera4}),
       cameraOnly, 2, nullptr},
      {"no destination named", dump({record({{sdl("en0", macB)}, 0x2}), camera4}), cameraOnly, 1,
       nullptr},
      {"another version or type is skipped whole",
       dump({record({{sin4({10, 23, 0, 35}), sdl("en0", macB)}, 0x3, 4}),
             record({{sin4({10, 23, 0, 36}), sdl("en0", macB)}, 0x3, 5, 0x14}), sensor6}),
       {{"2001:db8::22", "ac:cc:8e:5e:00:22"}},
       2,
       nullptr},
      {"a socket address longer than its record",
       dump({record({{Bytes{200, 2, 0, 0, 10, 23, 0, 37}}}), camera4}), cameraOnly, 1, nullptr},
      {"a link-layer address longer than its socket address",
       dump({record({{sin4({10, 23, 0, 38}),
                      Bytes{20, 18, 4, 0, 6, 10, 6, 0, 'e', 'n', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0}}}),
             camera4}),
       cameraOnly, 1, nullptr},
      {"a record shorter than its header",
       dump({Bytes{40, 0, 5, 4, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                   0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             camera4}),
       cameraOnly, 1, nullptr},
      {"a record that overruns the dump",
       dump({camera4, record({{sin4({10, 23, 0, 39}), sdl("en0", macB)}, 0x3, 5, 4, 8})}),
       cameraOnly, 0, "a record of 136 bytes where 128 are left"},
      {"a dump cut inside a record's header", dump({camera4, Bytes{92, 0, 5}}), cameraOnly, 0,
       "a record's header cut after 3 bytes"},
      {"a record of length 0 can't be stepped over", dump({camera4, Bytes(92, 0), sensor6}),
       cameraOnly, 0, "a record of length 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouteDump got = parseRouteDump(c.dump);
    Want have;
    for (const auto& n : got.neighbours) have.emplace_back(n.ip, n.mac);
    EXPECT_EQ(have, c.want);
    EXPECT_EQ(got.skipped, c.skipped);
    if (c.fault == nullptr) {
      EXPECT_EQ(got.fault, "");
    } else {
      EXPECT_EQ(got.fault.rfind(c.fault, 0), 0u) << got.fault;
    }
  }
}

TEST(RouteDump, LinkAddressOfAnInterfaceEntry) {
  EXPECT_EQ(linkAddressText(sdl("en0", macA)), "b8:a4:4f:1a:00:21");
  EXPECT_EQ(linkAddressText(sdl("lo0", {})), "");
  EXPECT_EQ(linkAddressText(sdl("fw0", Bytes(8, 0x02))), "02:02:02:02:02:02:02:02");
  EXPECT_EQ(linkAddressText(Bytes{8, 18, 4, 0, 6, 3, 6, 0}), "");  // claims more than it holds
  EXPECT_EQ(linkAddressText(sin4({10, 23, 0, 21})), "");           // not AF_LINK
  EXPECT_EQ(linkAddressText(Bytes{20, 18}), "");
}

// A route by a gateway: dst, gateway and netmask (RTA_DST | RTA_GATEWAY |
// RTA_NETMASK) on interface index, flags RTF_UP | RTF_GATEWAY | RTF_STATIC
// and any more given.
constexpr std::uint32_t kUpGatewayStatic = 0x1 | 0x2 | 0x800;
constexpr std::uint32_t kHost = 0x4;
constexpr std::uint32_t kIfScope = 0x1000000;
Bytes route(std::vector<Bytes> addrs, std::uint16_t index, std::uint32_t moreFlags = 0) {
  std::uint32_t which = addrs.size() == 3 ? 0x7 : 0x3;
  return record({std::move(addrs), which, 5, 4, 0, kUpGatewayStatic | moreFlags, index});
}
const Bytes anyIP = sin4({0, 0, 0, 0});
const Bytes zeroMask = {};  // the kernel trims a mask of 0 to a length of 0
const Bytes defaultEn0 = route({anyIP, sin4({10, 23, 0, 1}), zeroMask}, 4);
const Bytes subnetRoute =
    route({sin4({10, 40, 0, 0}), sin4({10, 23, 0, 254}), sin4({255, 255, 0, 0}, 6)}, 4);

TEST(RouteDump, DefaultRoute) {
  struct Case {
    const char* name;
    Bytes dump;
    std::optional<std::pair<unsigned, IPv4Bytes>> want;
    const char* fault;  // the start of the fault; nullptr: read to the end
  } cases[] = {
      {"empty", {}, std::nullopt, nullptr},
      {"among other routes",
       dump({subnetRoute, defaultEn0, subnetRoute}),
       {{4, {10, 23, 0, 1}}},
       nullptr},
      {"none: only other networks and a host route to 0.0.0.0",
       dump({subnetRoute, route({anyIP, sin4({10, 23, 0, 1})}, 4, kHost)}), std::nullopt, nullptr},
      {"no netmask named, the mask in full, or one trimmed to its family",
       dump({route({anyIP, sin4({10, 23, 0, 1})}, 5)}),
       {{5, {10, 23, 0, 1}}},
       nullptr},
      {"a mask of 0 in full",
       dump({route({anyIP, sin4({10, 23, 0, 2}), sin4({0, 0, 0, 0})}, 6)}),
       {{6, {10, 23, 0, 2}}},
       nullptr},
      {"the halves of the address space a VPN installs are not the default",
       dump({route({anyIP, sin4({10, 8, 0, 1}), Bytes{5, 0, 0, 0, 0x80}}, 9),
             route({sin4({128, 0, 0, 0}), sin4({10, 8, 0, 1}), Bytes{5, 0, 0, 0, 0x80}}, 9),
             defaultEn0}),
       {{4, {10, 23, 0, 1}}},
       nullptr},
      {"a gateway that is a link-layer address (a tunnel's)",
       dump({route({anyIP, sdl("utun3", {}), zeroMask}, 12), defaultEn0}),
       {{4, {10, 23, 0, 1}}},
       nullptr},
      {"only a link-layer gateway", dump({route({anyIP, sdl("utun3", {}), zeroMask}, 12)}),
       std::nullopt, nullptr},
      {"a record without the gateway flag",
       dump({record({{anyIP, sin4({10, 23, 0, 9}), zeroMask}, 0x7, 5, 4, 0, 0x1, 7}), defaultEn0}),
       {{4, {10, 23, 0, 1}}},
       nullptr},
      {"the system's default wins over one bound to an interface",
       dump({route({anyIP, sin4({10, 50, 0, 1}), zeroMask}, 8, kIfScope), defaultEn0}),
       {{4, {10, 23, 0, 1}}},
       nullptr},
      {"a bound one when it is all there is",
       dump({route({anyIP, sin4({10, 50, 0, 1}), zeroMask}, 8, kIfScope),
             route({anyIP, sin4({10, 60, 0, 1}), zeroMask}, 11, kIfScope)}),
       {{8, {10, 50, 0, 1}}},
       nullptr},
      {"a record shorter than its header, then the default",
       dump({Bytes{40, 0, 5, 4, 4, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,
                   0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             defaultEn0}),
       {{4, {10, 23, 0, 1}}},
       nullptr},
      {"a gateway cut short, a netmask past its record's end",
       dump({route({anyIP, Bytes{6, 2, 0, 0, 10, 23}, zeroMask}, 3),
             route({anyIP, sin4({10, 23, 0, 3}), Bytes{200, 0, 0, 0}}, 3), defaultEn0}),
       {{4, {10, 23, 0, 1}}},
       nullptr},
      {"a record that overruns the dump keeps the default before it",
       dump({defaultEn0,
             record({{anyIP, sin4({10, 23, 0, 4}), zeroMask}, 0x7, 5, 4, 8, kUpGatewayStatic, 2})}),
       {{4, {10, 23, 0, 1}}},
       "a record of 136 bytes where 128 are left"},
      {"a record that overruns the dump before any default",
       dump({subnetRoute,
             record({{anyIP, sin4({10, 23, 0, 4}), zeroMask}, 0x7, 5, 4, 8, kUpGatewayStatic, 2})}),
       std::nullopt, "a record of 136 bytes where 128 are left"},
      {"a dump cut inside a record's header", dump({subnetRoute, Bytes{92, 0}}), std::nullopt,
       "a record's header cut after 2 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultRouteDump got = parseRouteDumpDefault(c.dump);
    std::optional<std::pair<unsigned, IPv4Bytes>> have;
    if (got.route) have.emplace(got.route->ifIndex, got.route->gateway);
    EXPECT_EQ(have, c.want);
    if (c.fault == nullptr) {
      EXPECT_EQ(got.fault, "");
    } else {
      EXPECT_EQ(got.fault.rfind(c.fault, 0), 0u) << got.fault;
    }
  }
}

}  // namespace
}  // namespace sitekit::net
