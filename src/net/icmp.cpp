#include "net/icmp.h"

#include "net/bytes.h"

namespace sitekit::net {
namespace {

// The largest IPv4 datagram less the smallest IPv4 header.
constexpr std::size_t maxIcmpMessage = 65535 - 20;
constexpr std::size_t echoHeaderSize = 8;

bool isEcho(std::uint8_t type) {
  return type == icmpEchoReply || type == icmpEchoRequest;
}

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
  for (; i + 1 < data.size(); i += 2)
    sum += static_cast<std::uint32_t>((data[i] << 8) | data[i + 1]);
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
  // IANA "ICMP Type Numbers", without the registry's "(Deprecated)" marks.
  struct Named {
    std::uint8_t type;
    const char* name;
  };
  static constexpr Named names[] = {
      {0, "echo reply"},
      {3, "destination unreachable"},
      {4, "source quench"},
      {5, "redirect"},
      {6, "alternate host address"},
      {8, "echo"},
      {9, "router advertisement"},
      {10, "router solicitation"},
      {11, "time exceeded"},
      {12, "parameter problem"},
      {13, "timestamp"},
      {14, "timestamp reply"},
      {15, "information request"},
      {16, "information reply"},
      {17, "address mask request"},
      {18, "address mask reply"},
      {19, "reserved (for security)"},
      {30, "traceroute"},
      {31, "datagram conversion error"},
      {32, "mobile host redirect"},
      {33, "ipv6 where-are-you"},
      {34, "ipv6 i-am-here"},
      {35, "mobile registration request"},
      {36, "mobile registration reply"},
      {37, "domain name request"},
      {38, "domain name reply"},
      {39, "skip"},
      {40, "photuris"},
      {41, "icmp messages utilized by experimental mobility protocols such as seamoby"},
      {42, "extended echo request"},
      {43, "extended echo reply"},
      {253, "rfc3692-style experiment 1"},
      {254, "rfc3692-style experiment 2"},
      {255, "reserved"},
  };
  for (const Named& n : names) {
    if (n.type == type) return n.name;
  }
  if (type >= 20 && type <= 29) return "reserved (for robustness experiment)";
  return fmt::format("unassigned type {}", type);
}

}  // namespace sitekit::net
