#pragma once
// ICMP for IPv4 (RFC 792): echo messages built on the wire, received
// messages read with bounds checks, and the type names of the IANA registry.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace sitekit::net {

inline constexpr std::uint8_t icmpEchoReply = 0;
inline constexpr std::uint8_t icmpDestinationUnreachable = 3;
inline constexpr std::uint8_t icmpEchoRequest = 8;

// The Internet checksum of RFC 1071: the ones' complement of the ones'
// complement sum of the data as big-endian 16-bit words (an odd last byte is
// padded with a zero byte).
std::uint16_t internetChecksum(std::span<const std::uint8_t> data);

// An echo request (type 8) or echo reply (type 0).
struct IcmpEcho {
  std::uint8_t type = icmpEchoRequest;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  std::vector<std::uint8_t> data;
};

// The echo message on the wire, checksum filled in; an error when it would
// not fit in one IPv4 datagram.
Result<std::vector<std::uint8_t>> marshalEcho(const IcmpEcho& echo);

// A received ICMP message. identifier and sequence are set only for the echo
// types (0 and 8); body is what follows the 4-byte header and points into the
// buffer that was read.
struct IcmpMessage {
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  std::uint16_t checksum = 0;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  std::span<const std::uint8_t> body;
};

// Whether a received packet starts with the IPv4 header (raw sockets hand it
// over on Linux and the BSDs) or with the ICMP message itself.
enum class IcmpFraming { withIPv4Header, messageOnly };

// Reads one received packet as an ICMP message for IPv4, taking off the IPv4
// header first when the framing says it is there. An error for a packet too
// short for its header, or an echo message shorter than 8 bytes.
Result<IcmpMessage> parseIcmpV4(std::span<const std::uint8_t> packet, IcmpFraming framing);

// The type's name in the IANA ICMP type registry, in lower case
// ("destination unreachable"); "unassigned type N" for a number it leaves free.
std::string icmpTypeName(std::uint8_t type);

}  // namespace sitekit::net
