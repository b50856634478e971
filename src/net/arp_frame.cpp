#include "net/arp_frame.h"

#include <fmt/format.h>

#include "net/bytes.h"

namespace sitekit::net {
namespace {

constexpr std::uint16_t hardwareEthernet = 1;
constexpr std::uint16_t protocolIPv4 = 0x0800;
constexpr Mac broadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

std::vector<std::uint8_t> arpFrame(const Mac& mac, const IPv4Bytes& sender,
                                   const IPv4Bytes& target) {
  ByteWriter w;
  w.bytes(broadcastMac);
  w.bytes(mac);
  w.u16(etherTypeArp);
  w.u16(hardwareEthernet);
  w.u16(protocolIPv4);
  w.u8(6);
  w.u8(4);
  w.u16(arpRequest);
  w.bytes(mac);
  w.bytes(sender);
  w.zeros(6);  // the target's hardware address is what is asked
  w.bytes(target);
  return w.take();
}

template <std::size_t N>
bool readInto(ByteReader& r, std::array<std::uint8_t, N>& out) {
  auto b = r.bytes(N);
  if (!b) return false;
  std::copy(b->begin(), b->end(), out.begin());
  return true;
}

}  // namespace

std::vector<std::uint8_t> arpRequestFrame(const Mac& mac, const IPv4Bytes& ip,
                                          const IPv4Bytes& target) {
  return arpFrame(mac, ip, target);
}

std::vector<std::uint8_t> arpProbeFrame(const Mac& mac, const IPv4Bytes& target) {
  return arpFrame(mac, IPv4Bytes{}, target);
}

std::optional<ArpPacket> readArpFrame(std::span<const std::uint8_t> frame) {
  ByteReader r(frame);
  if (!r.skip(12)) return std::nullopt;  // destination and source
  auto type = r.u16();
  if (type == etherTypeVlan) {
    if (!r.skip(2)) return std::nullopt;  // priority, DEI and VLAN id
    type = r.u16();
  }
  if (type != etherTypeArp) return std::nullopt;
  auto htype = r.u16();
  auto ptype = r.u16();
  auto hlen = r.u8();
  auto plen = r.u8();
  auto op = r.u16();
  if (!op || htype != hardwareEthernet || ptype != protocolIPv4 || hlen != 6 || plen != 4) {
    return std::nullopt;
  }
  ArpPacket p;
  p.op = *op;
  if (!readInto(r, p.senderMac) || !readInto(r, p.senderIP) || !readInto(r, p.targetMac) ||
      !readInto(r, p.targetIP)) {
    return std::nullopt;
  }
  return p;
}

std::optional<Mac> parseMac(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  Mac mac{};
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 6; ++i) {
    int hi = hex(text[i * 3]);
    int lo = hex(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return mac;
}

std::string ipv4String(const IPv4Bytes& ip) {
  return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
}

}  // namespace sitekit::net
