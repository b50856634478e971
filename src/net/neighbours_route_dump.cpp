#include "net/neighbours_route_dump.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "net/address.h"

namespace sitekit::net {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A field in host byte order (the dump's), read only where the caller has
// checked that it lies inside b.
template <typename T>
T hostField(Bytes b, std::size_t offset) {
  T v{};
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

// A socket address takes its length rounded up to the alignment; one of
// length 0 takes the alignment all the same.
std::size_t paddedLength(std::size_t len) {
  if (len == 0) return rtdump::kAlignment;
  return (len + rtdump::kAlignment - 1) / rtdump::kAlignment * rtdump::kAlignment;
}

// The socket addresses of a record that its rtm_addrs names, up to the
// last bit asked for (the dst, the gateway, the netmask); an empty span for
// one not named. nullopt when one of those named runs past the record's end.
struct Addresses {
  Bytes dst;
  Bytes gateway;
  Bytes netmask;
};
std::optional<Addresses> addressesOf(Bytes record, std::uint32_t last) {
  auto addrs = hostField<std::uint32_t>(record, rtdump::kAddrsOffset);
  Addresses out;
  std::size_t off = rtdump::kHeaderLength;
  for (int bit = 0; bit < rtdump::kAddrBits; ++bit) {
    std::uint32_t mask = 1U << bit;
    if ((addrs & mask) == 0) continue;
    if (mask > last) break;  // nothing after the last one asked for is read
    if (off >= record.size()) return std::nullopt;
    std::size_t len = record[off];
    if (len > record.size() - off) return std::nullopt;
    Bytes sa = record.subspan(off, len);
    if (mask == rtdump::kAddrDst) out.dst = sa;
    if (mask == rtdump::kAddrGateway) out.gateway = sa;
    if (mask == rtdump::kAddrNetmask) out.netmask = sa;
    off += paddedLength(len);
  }
  return out;
}

// A record of this version's RTM_GET with its whole header; the rest of a
// dump is skipped.
bool routeRecord(Bytes record) {
  return record[rtdump::kVersionOffset] == rtdump::kVersion &&
         record[rtdump::kTypeOffset] == rtdump::kTypeGet && record.size() >= rtdump::kHeaderLength;
}

// Hands each record of a dump to use, in order, each at least long enough
// for its type byte; returns why the walk stopped early, empty when it read
// all.
template <typename Use>
std::string walkRecords(Bytes dump, Use use) {
  std::size_t pos = 0;
  while (pos < dump.size()) {
    std::size_t left = dump.size() - pos;
    if (left < rtdump::kTypeOffset + 1) {
      return fmt::format("a record's header cut after {} bytes", left);
    }
    std::size_t len = hostField<std::uint16_t>(dump, pos + rtdump::kMsgLenOffset);
    if (len < rtdump::kTypeOffset + 1) {
      // Too short to be skipped safely: the next record can't be found.
      return fmt::format("a record of length {}", len);
    }
    if (len > left) return fmt::format("a record of {} bytes where {} are left", len, left);
    use(dump.subspan(pos, len));
    pos += len;
  }
  return {};
}

// The IPv4 address of an AF_INET socket address; nullopt for another
// family or one too short to hold it.
std::optional<IPv4Bytes> inetAddress(Bytes sa) {
  if (sa.size() < rtdump::kInetAddrOffset + 4 || sa[1] != rtdump::kFamilyInet) return std::nullopt;
  IPv4Bytes a{};
  std::memcpy(a.data(), sa.data() + rtdump::kInetAddrOffset, a.size());
  return a;
}

// A netmask of 0: none, or one whose address bytes that are present are all
// zero (the kernel trims a mask's trailing zeros, down to a length of 0).
// Its family byte is not looked at: the kernel leaves it unset.
bool zeroMask(Bytes sa) {
  for (std::size_t i = rtdump::kInetAddrOffset; i < sa.size() && i < rtdump::kInetAddrOffset + 4;
       ++i) {
    if (sa[i] != 0) return false;
  }
  return true;
}

// The IP address of a destination socket address as text; empty for other
// families or one too short for its family's address.
std::string ipOf(Bytes sa) {
  if (sa.size() < 2) return {};
  sockaddr_storage ss{};
  if (sa[1] == rtdump::kFamilyInet && sa.size() >= rtdump::kInetAddrOffset + 4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, sa.data() + rtdump::kInetAddrOffset, 4);
  } else if (sa[1] == rtdump::kFamilyInet6 && sa.size() >= rtdump::kInet6AddrOffset + 16) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    std::memcpy(in6->sin6_addr.s6_addr, sa.data() + rtdump::kInet6AddrOffset, 16);
    clearEmbeddedScope(in6->sin6_addr.s6_addr);
  } else {
    return {};
  }
  return ipText(reinterpret_cast<const sockaddr*>(&ss));
}

// The link-layer address bytes of a sockaddr_dl; empty when there are none
// or the lengths it claims do not fit its own.
Bytes linkAddress(Bytes sdl) {
  if (sdl.size() < rtdump::kLinkDataOffset || sdl[1] != rtdump::kFamilyLink) return {};
  std::size_t nameLen = sdl[rtdump::kLinkNameLenOffset];
  std::size_t addrLen = sdl[rtdump::kLinkAddrLenOffset];
  if (nameLen + addrLen > sdl.size() - rtdump::kLinkDataOffset) return {};
  return sdl.subspan(rtdump::kLinkDataOffset + nameLen, addrLen);
}

// A neighbour's usable address: six bytes, not all zeros, and not a group
// address (broadcast, multicast: the group bit of the first byte).
bool unicastMac(Bytes a) {
  if (a.size() != 6 || (a[0] & 1) != 0) return false;
  for (std::uint8_t b : a) {
    if (b != 0) return true;
  }
  return false;
}

}  // namespace

void clearEmbeddedScope(std::uint8_t (&a)[16]) {
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) a[2] = a[3] = 0;
}

std::string linkAddressText(Bytes sdl) {
  Bytes a = linkAddress(sdl);
  return a.empty() ? std::string() : macText(a.data(), a.size());
}

RouteDump parseRouteDump(Bytes dump) {
  RouteDump out;
  out.fault = walkRecords(dump, [&](Bytes record) {
    std::optional<Addresses> addrs;
    if (routeRecord(record)) addrs = addressesOf(record, rtdump::kAddrGateway);
    std::string ip = addrs ? ipOf(addrs->dst) : std::string();
    Bytes mac = addrs ? linkAddress(addrs->gateway) : Bytes();
    if (ip.empty() || !unicastMac(mac)) {
      ++out.skipped;
      return;
    }
    out.neighbours.push_back(Neighbour{std::move(ip), macText(mac.data(), mac.size())});
  });
  return out;
}

DefaultRouteDump parseRouteDumpDefault(Bytes dump) {
  DefaultRouteDump out;
  std::optional<DumpedDefaultRoute> scoped;
  out.fault = walkRecords(dump, [&](Bytes record) {
    if (out.route || !routeRecord(record)) return;
    auto flags = hostField<std::uint32_t>(record, rtdump::kFlagsOffset);
    if ((flags & rtdump::kFlagGateway) == 0 || (flags & rtdump::kFlagHost) != 0) return;
    auto addrs = addressesOf(record, rtdump::kAddrNetmask);
    if (!addrs || inetAddress(addrs->dst) != IPv4Bytes{} || !zeroMask(addrs->netmask)) return;
    auto gateway = inetAddress(addrs->gateway);
    if (!gateway) return;
    DumpedDefaultRoute r{hostField<std::uint16_t>(record, rtdump::kIndexOffset), *gateway};
    if ((flags & rtdump::kFlagIfScope) == 0) {
      out.route = r;
    } else if (!scoped) {
      scoped = r;
    }
  });
  if (!out.route) out.route = scoped;
  return out;
}

}  // namespace sitekit::net
