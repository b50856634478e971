#pragma once
// The NTP test: one client-mode exchange (RFC 5905) with the named server and
// a verdict on whether its time is usable.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace sitekit::sitetest {

inline constexpr std::chrono::seconds ntpRespTimeout{5};  // the whole exchange
inline constexpr std::size_t ntpPacketSize = 48;

using NTPTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// What a reply says, with the figures derived from the exchange's four times.
struct NTPResponse {
  NTPTime time;                          // the server's transmit timestamp
  std::chrono::nanoseconds clockOffset;  // server clock minus ours
  std::chrono::nanoseconds rtt;          // round trip, less the server's own time
  std::chrono::nanoseconds precision;
  std::uint8_t stratum = 0;
  std::uint32_t referenceID = 0;
  NTPTime referenceTime;
  std::chrono::nanoseconds rootDelay;
  std::chrono::nanoseconds rootDispersion;
  std::chrono::nanoseconds rootDistance;  // (rootDelay + rtt) / 2 + rootDispersion
  std::uint8_t leap = 0;
  std::chrono::nanoseconds minError;  // how far our clock must move for causal timestamps
  std::string kissCode;               // stratum 0 only: the reference ID when printable
  std::chrono::nanoseconds poll;
};

// Queries ntpServer (host name or address) on port 123 and judges the reply;
// fails with the user's text.
Status testNTP(const std::string& ntpServer);

// The 48-octet client request: 0xE3 (leap 3: unsynchronised, version 4,
// client mode), zeros, and xmt as the transmit timestamp.
std::array<std::uint8_t, ntpPacketSize> createNTPRequest(std::uint64_t xmt);

// A transmit timestamp from the secure random source (the current time when
// the source fails), so the reply's origin proves it answers this request.
std::uint64_t newTransmitTimestamp();

// An NTP timestamp of era 0 as a point in time, and back.
NTPTime fromNTPTime(std::uint64_t ts);
std::uint64_t toNTPTime(NTPTime t);

// Checks a reply to the request carrying xmt, sent at sentAt by the wall
// clock and answered elapsed later, and reads its fields.
Result<NTPResponse> readNTPReply(std::span<const std::uint8_t> reply, std::uint64_t xmt,
                                 NTPTime sentAt, std::chrono::nanoseconds elapsed);

// The first rule a response breaks, with the user's text; success when none.
Status judgeNTPResponse(const NTPResponse& r);

// The response's values in braces, for the log.
std::string ntpResponseText(const NTPResponse& r);

}  // namespace sitekit::sitetest
