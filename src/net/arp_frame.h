#pragma once
// ARP over Ethernet (RFC 826): requests and RFC 5227 probes built as whole
// Ethernet frames, and received frames read with bounds checks (an 802.1Q
// tag and the padding of a minimum-size frame allowed).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sitekit::net {

using Mac = std::array<std::uint8_t, 6>;
using IPv4Bytes = std::array<std::uint8_t, 4>;

inline constexpr std::uint16_t etherTypeArp = 0x0806;
inline constexpr std::uint16_t etherTypeVlan = 0x8100;  // IEEE 802.1Q
inline constexpr std::uint16_t arpRequest = 1;
inline constexpr std::uint16_t arpReply = 2;
inline constexpr std::size_t etherHeaderLength = 14;
inline constexpr std::size_t arpPayloadLength = 28;  // Ethernet/IPv4 ARP
// The frame a request or probe is: the header and the payload, unpadded
// (the driver pads to 60 bytes).
inline constexpr std::size_t arpFrameLength = etherHeaderLength + arpPayloadLength;

// One Ethernet/IPv4 ARP packet (hardware type 1, protocol 0x0800).
struct ArpPacket {
  std::uint16_t op = 0;
  Mac senderMac{};
  IPv4Bytes senderIP{};
  Mac targetMac{};
  IPv4Bytes targetIP{};
};

// A broadcast request from (mac, ip) asking who has target.
std::vector<std::uint8_t> arpRequestFrame(const Mac& mac, const IPv4Bytes& ip,
                                          const IPv4Bytes& target);
// An RFC 5227 §2.1.1 probe from mac for target: sender address 0.0.0.0,
// target hardware address zero, broadcast.
std::vector<std::uint8_t> arpProbeFrame(const Mac& mac, const IPv4Bytes& target);

// The ARP packet of one received Ethernet frame (one 802.1Q tag allowed,
// trailing padding ignored); nullopt for another kind of frame, a short
// one, or ARP for other hardware or protocol types.
std::optional<ArpPacket> readArpFrame(std::span<const std::uint8_t> frame);

// Six bytes from aa:bb:cc:dd:ee:ff (or with '-'); nullopt for any other text.
std::optional<Mac> parseMac(const std::string& text);
// Dotted decimal.
std::string ipv4String(const IPv4Bytes& ip);

}  // namespace sitekit::net
