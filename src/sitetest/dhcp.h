#pragma once
// The DHCP test: one DHCPDISCOVER broadcast (RFC 2131) and the DNS server
// (RFC 2132 option 6) named by the first matching DHCPOFFER.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace sitekit::sitetest {

// Option code to value, as read from one datagram.
using DHCPOptions = std::map<std::uint8_t, std::vector<std::uint8_t>>;

// The client hardware address of every request: a fixed locally administered
// prefix followed by 80:00:00.
inline constexpr std::array<std::uint8_t, 6> DHCPClientHWAddr{0x02, 0x53, 0x4b, 0x80, 0x00, 0x00};

// Broadcasts a DHCPDISCOVER and returns the first DNS server of the first
// matching offer as dotted decimal, or the failure text the user sees.
Result<std::string> testDHCP();

// The 272-octet DHCPDISCOVER with a fresh random xid (octets 4 to 7).
std::vector<std::uint8_t> createRequest();

// The options of a datagram: read from octet 240 on, only when it is longer
// than 240 octets; a truncated option ends the walk and keeps what came
// before; a later code replaces an earlier one.
DHCPOptions readOptions(std::span<const std::uint8_t> pkt);

// The options of the first n octets of buf when they form a DHCPOFFER for
// reqXId; nullopt for anything else.
std::optional<DHCPOptions> parseResponse(std::span<const std::uint8_t> buf, std::size_t n,
                                         std::span<const std::uint8_t> reqXId);

// Option 53's value when it is exactly one octet long, else 0.
int getMessageType(const DHCPOptions& opts);

// The first address of option 6 as dotted decimal; empty when the option is
// missing or shorter than one address.
std::string getDNSServerOpt(const DHCPOptions& opts);

}  // namespace sitekit::sitetest
