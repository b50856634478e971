#pragma once
// Randomness: a cryptographically strong source (DNS IDs, DHCP xid, NTP
// transmit time, digest client nonce) and a seeded pseudo-random generator
// (the ping identifier).
#include <cstdint>
#include <span>

#include "base/result.h"

namespace sitekit::net {

// Fills out from the cryptographically strong source.
Status secureRandom(std::span<std::uint8_t> out);
// A 16-bit number from the strong source (0 if the source fails).
std::uint16_t secureRandom16();
// Evenly from 0 to maxInclusive, from the process's pseudo-random generator.
std::uint32_t pseudoRandom(std::uint32_t maxInclusive);

}  // namespace sitekit::net
