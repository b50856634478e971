#include "net/icmp.h"

#include <array>

#include "net/bytes.h"

namespace sitekit::net {
namespace {

// The largest IPv4 datagram less the smallest IPv4 header.
constexpr std::size_t maxIcmpMessage = 65535 - 20;
constexpr std::size_t echoHeaderSize = 8;

bool isEcho(std::uint8_t type) { return type == icmpEchoReply || type == icmpEchoRequest; }

// Takes off the IPv4 header, whose length is the IHL field in 32-bit words.
// The total-length field is not trusted: the BSDs rewrite it on raw sockets.
Result<std::span<const std::uint8_t>> stripIPv4Header(std::span<const std::uint8_t> packet) {
  if (packet.size() < 20) {
    return makeError("packet of {} bytes is too short for an IPv4 header", packet.size());
  }
  unsigned version = packet[0] >> 4;
  if (version != 4) return makeError("packet is not IPv4 (version {})", version);
  std::size_t headerLen = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  if (headerLen < 20 || headerLen > packet.size()) {
    return makeError("IPv4 header length {} does not fit a packet of {} bytes", headerLen,
                     packet.size());
  }
  return packet.subspan(headerLen);
}

}  // namespace

std::uint16_t internetChecksum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < data.size(); i += 2) sum += static_cast<std::uint32_t>((data[i] << 8) | data[i + 1]);
  if (i < data.size()) sum += static_cast<std::uint32_t>(data[i] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

Result<std::vector<std::uint8_t>> marshalEcho(const IcmpEcho& echo) {
  if (echo.data.size() > maxIcmpMessage - echoHeaderSize) {
    return makeError("ICMP echo data of {} bytes does not fit in an IPv4 datagram",
                     echo.data.size());
  }
  ByteWriter w;
  w.u8(echo.type);
  w.u8(0);   // code
  w.u16(0);  // checksum, filled in below
  w.u16(echo.identifier);
  w.u16(echo.sequence);
  w.bytes(echo.data);
  std::vector<std::uint8_t> out = w.take();
  std::uint16_t sum = internetChecksum(out);
  out[2] = static_cast<std::uint8_t>(sum >> 8);
  out[3] = static_cast<std::uint8_t>(sum);
  return out;
}

Result<IcmpMessage> parseIcmpV4(std::span<const std::uint8_t> packet, IcmpFraming framing) {
  if (framing == IcmpFraming::withIPv4Header) {
    auto stripped = stripIPv4Header(packet);
    if (!stripped) return stripped.error();
    packet = *stripped;
  }
  ByteReader r(packet);
  IcmpMessage m;
  auto type = r.u8();
  auto code = r.u8();
  auto checksum = r.u16();
  if (!checksum) {
    return makeError("ICMP message of {} bytes is shorter than its 4-byte header", packet.size());
  }
  m.type = *type;
  m.code = *code;
  m.checksum = *checksum;
  if (isEcho(m.type)) {
    auto id = r.u16();
    auto seq = r.u16();
    if (!seq) {
      return makeError("ICMP echo message of {} bytes is shorter than {} bytes", packet.size(),
                       echoHeaderSize);
    }
    m.identifier = *id;
    m.sequence = *seq;
  }
  m.body = packet.subspan(4);
  return m;
}

std::string icmpTypeName(std::uint8_t type) {
  // IANA "ICMP Type Numbers"; the registry's "(Deprecated)" marks are left out.
  static const std::array<const char*, 44> names = {
      "echo reply",                     // 0
      nullptr,                          // 1
      nullptr,                          // 2
      "destination unreachable",        // 3
      "source quench",                  // 4
      "redirect",                       // 5
      "alternate host address",         // 6
      nullptr,                          // 7
      "echo",                           // 8
      "router advertisement",           // 9
      "router solicitation",            // 10
      "time exceeded",                  // 11
      "parameter problem",              // 12
      "timestamp",                      // 13
      "timestamp reply",                // 14
      "information request",            // 15
      "information reply",              // 16
      "address mask request",           // 17
      "address mask reply",             // 18
      "reserved (for security)",        // 19
      "reserved (for robustness experiment)",  // 20
      "reserved (for robustness experiment)",
      "reserved (for robustness experiment)",
      "reserved (for robustness experiment)",
      "reserved (for robustness experiment)",
      "reserved (for robustness experiment)",
      "reserved (for robustness experiment)",
      "reserved (for robustness experiment)",
      "reserved (for robustness experiment)",
      "reserved (for robustness experiment)",  // 29
      "traceroute",                     // 30
      "datagram conversion error",      // 31
      "mobile host redirect",           // 32
      "ipv6 where-are-you",             // 33
      "ipv6 i-am-here",                 // 34
      "mobile registration request",    // 35
      "mobile registration reply",      // 36
      "domain name request",            // 37
      "domain name reply",              // 38
      "skip",                           // 39
      "photuris",                       // 40
      "icmp messages utilized by experimental mobility protocols such as seamoby",  // 41
      "extended echo request",          // 42
      "extended echo reply",            // 43
  };
  if (type < names.size() && names[type] != nullptr) return names[type];
  switch (type) {
    case 253: return "rfc3692-style experiment 1";
    case 254: return "rfc3692-style experiment 2";
    case 255: return "reserved";
    default: return fmt::format("unassigned type {}", type);
  }
}

}  // namespace sitekit::net
