#pragma once
// The routing table as the BSD routing socket dumps it on macOS: sysctl
// {CTL_NET, PF_ROUTE, 0, family, NET_RT_FLAGS, flags} returns one
// rt_msghdr record per route that carries the flags (RTF_LLINFO: an ARP or
// NDP entry; RTF_GATEWAY: a route by a gateway), each followed by the
// socket addresses its rtm_addrs bits name (route(4), sysctl(3)). Read here
// from bytes with this file's own definitions of those layouts, so that the
// readers compile and are tested on any system; only the sysctl call is
// macOS's (neighbours_macos.cpp and default_route_macos.cpp, which check
// these figures against the system's headers at compile time).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/arp_frame.h"
#include "net/neighbours.h"

namespace sitekit::net::rtdump {

// struct rt_msghdr, in host byte order (macOS on x86-64 and arm64 alike:
// every field has a fixed width there).
inline constexpr std::size_t kHeaderLength = 92;  // 36 bytes of fields, 56 of rt_metrics
inline constexpr std::size_t kMsgLenOffset = 0;   // u_short rtm_msglen
inline constexpr std::size_t kVersionOffset = 2;  // u_char rtm_version
inline constexpr std::size_t kTypeOffset = 3;     // u_char rtm_type
inline constexpr std::size_t kIndexOffset = 4;    // u_short rtm_index: the interface
inline constexpr std::size_t kFlagsOffset = 8;    // int rtm_flags
inline constexpr std::size_t kAddrsOffset = 12;   // int rtm_addrs
inline constexpr std::uint8_t kVersion = 5;       // RTM_VERSION
inline constexpr std::uint8_t kTypeGet = 4;       // RTM_GET: every record of a dump

// rtm_flags bits.
inline constexpr std::uint32_t kFlagGateway = 0x2;        // RTF_GATEWAY: the next hop is a router
inline constexpr std::uint32_t kFlagHost = 0x4;           // RTF_HOST: a host route (no netmask)
inline constexpr std::uint32_t kFlagIfScope = 0x1000000;  // RTF_IFSCOPE: bound to one interface

// rtm_addrs bits: the socket addresses present, in the order of the bits.
inline constexpr std::uint32_t kAddrDst = 0x1;      // RTA_DST: the neighbour's IP address
inline constexpr std::uint32_t kAddrGateway = 0x2;  // RTA_GATEWAY: its link-layer address
inline constexpr std::uint32_t kAddrNetmask = 0x4;  // RTA_NETMASK: the destination's mask
inline constexpr int kAddrBits = 8;                 // RTA_DST .. RTA_BRD

// Each socket address starts with its length byte and family byte and is
// padded to a multiple of 4 bytes (a length of 0 still takes 4).
inline constexpr std::size_t kAlignment = 4;

// Address families as macOS numbers them (not as the host running this
// code may).
inline constexpr std::uint8_t kFamilyInet = 2;    // AF_INET
inline constexpr std::uint8_t kFamilyInet6 = 30;  // AF_INET6
inline constexpr std::uint8_t kFamilyLink = 18;   // AF_LINK

// sockaddr_in: the address at byte 4. sockaddr_in6: the address at byte 8.
inline constexpr std::size_t kInetAddrOffset = 4;
inline constexpr std::size_t kInet6AddrOffset = 8;

// struct sockaddr_dl (link_addr(3)): sdl_len, sdl_family, sdl_index (2),
// sdl_type, sdl_nlen, sdl_alen, sdl_slen, then sdl_data: the interface's
// name (nlen bytes, no terminating zero), then the link-layer address (alen
// bytes).
inline constexpr std::size_t kLinkNameLenOffset = 5;
inline constexpr std::size_t kLinkAddrLenOffset = 6;
inline constexpr std::size_t kLinkDataOffset = 8;

}  // namespace sitekit::net::rtdump

namespace sitekit::net {

// What one walk over a dump found.
struct RouteDump {
  std::vector<Neighbour> neighbours;  // the usable entries, in the dump's order
  std::size_t skipped = 0;            // records that are no usable entry (incomplete, other kinds)
  std::string fault;                  // why the walk stopped before the end; empty when it read all
};

// The entries of a dump that hold an IPv4 or IPv6 address and a six-byte
// unicast link-layer address (an entry still being resolved has none). A
// record that is not such an entry is skipped; a record whose length does
// not fit what is left ends the walk, and what came before is kept. A
// link-local IPv6 address loses the interface index that the kernel embeds
// in its bytes 2 and 3.
RouteDump parseRouteDump(std::span<const std::uint8_t> dump);

// The default route of a dump of IPv4 routes with a gateway: the interface's
// index (rtm_index) and the gateway.
struct DumpedDefaultRoute {
  unsigned ifIndex = 0;
  IPv4Bytes gateway{};
};
struct DefaultRouteDump {
  std::optional<DumpedDefaultRoute> route;  // nullopt: none in what was read
  std::string fault;                        // as RouteDump's
};

// The default route of a dump: a record flagged RTF_GATEWAY and not
// RTF_HOST, with destination 0.0.0.0, a mask of 0 (all zeros, trimmed to
// nothing, or no mask at all) and an IPv4 gateway; one whose gateway is a
// link-layer address does not count. The first one that is not bound to an
// interface (RTF_IFSCOPE: macOS keeps one per interface beside the
// system's own) wins, else the first bound one. The walk ends as
// parseRouteDump's does.
DefaultRouteDump parseRouteDumpDefault(std::span<const std::uint8_t> dump);

// macOS only (neighbours_macos.cpp): the kernel's dump of one family's
// routes that carry the flags, sysctl NET_RT_FLAGS.
Result<std::vector<std::uint8_t>> routeTableDump(int family, int flags);

// Clears the interface index that the kernel embeds in bytes 2 and 3 of a
// link-local IPv6 address (fe80::/10), which are 0 on the wire (RFC 4291
// §2.5.6); the routing socket, and what is read through it, shows
// that form. Any other address is left as it is.
void clearEmbeddedScope(std::uint8_t (&a)[16]);

// The link-layer address of a sockaddr_dl's bytes, as macText writes it;
// empty when there is none or the bytes do not hold what they claim.
std::string linkAddressText(std::span<const std::uint8_t> sdl);

}  // namespace sitekit::net
