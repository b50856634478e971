#pragma once
// The DNS test: the named server resolves an endpoint's host name (one A
// query, RFC 1035, straight to that server) only to expected addresses.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace sitekit::sitetest {

inline constexpr std::chrono::seconds dnsStepTimeout{2};  // socket set-up, write, read each
inline constexpr std::size_t dnsMaxReplySize = 512;       // no EDNS0 is offered

// Queries dnsServer (IPv4 or IPv6 address) on port 53 for host's A records;
// fails with the user's text when there is no usable reply, no address, or
// an address that validIPs does not hold.
Status testDNS(const std::string& dnsServer, const std::string& host,
               const std::vector<std::string>& validIPs);

// True when ip equals an entry of validIPs as text.
bool isValidIP(const std::string& ip, const std::vector<std::string>& validIPs);

// The dotted-decimal addresses of the A records in the answer section of the
// reply to query id, in order (other records, a CNAME chain included, are
// skipped); fails when the reply is short, undecodable or for another ID.
Result<std::vector<std::string>> readAnswerAddresses(std::span<const std::uint8_t> reply,
                                                     std::uint16_t id);

}  // namespace sitekit::sitetest
