#include "sitetest/ntp.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/duration_text.h"
#include "base/log.h"
#include "net/address.h"
#include "net/bytes.h"
#include "net/deadline.h"
#include "net/fd.h"
#include "net/random.h"
#include "net/socket.h"

namespace sitekit::sitetest {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using Steady = std::chrono::steady_clock;

constexpr std::uint16_t ntpPort = 123;
constexpr std::uint8_t modeServer = 4;
// Seconds from 1900-01-01 (the NTP era 0 epoch) to 1970-01-01.
constexpr std::chrono::seconds ntpEpochOffset{2'208'988'800};
constexpr auto maxReferenceAge = 131072s;  // 2^17 s
constexpr auto maxDispersion = 16s;

// NTP short format (16.16 seconds) with nanosecond resolution, cut toward zero.
nanoseconds fromShortFormat(std::uint32_t v) {
  return nanoseconds((static_cast<std::uint64_t>(v) * 1'000'000'000u) >> 16);
}

// 2^exp seconds (poll interval, precision), held within what nanoseconds can
// hold: below a nanosecond is 0, beyond 2^33 s is 2^33 s.
nanoseconds log2Duration(std::int8_t exp) {
  int e = std::clamp<int>(exp, -31, 33);
  if (e == -31) return 0ns;
  if (e >= 0) return nanoseconds(std::int64_t{1'000'000'000} << e);
  return nanoseconds(std::int64_t{1'000'000'000} >> -e);
}

std::string timeText(NTPTime t) {
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{t - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}Z", int(ymd.year()),
                     unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

// Resolves host (the system's resolver for a name) and runs one exchange
// under one deadline; the reply checked and read.
Result<NTPResponse> queryNTP(const std::string& host) {
  const std::string target = net::joinHostPort(host, ntpPort);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), "123", &hints, &res); rc != 0) {
    return makeError("resolve {}: {}", target, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(res, ::freeaddrinfo);
  const std::string peer = net::joinHostPort(net::ipText(res->ai_addr), ntpPort);

  auto sock = net::openSocket(res->ai_family, SOCK_DGRAM, 0);
  SITEKIT_TRY(sock);
  net::Fd fd = std::move(*sock);
  const net::Deadline deadline = Steady::now() + ntpRespTimeout;
  // A connected socket takes datagrams from this peer only.
  if (::connect(fd.get(), res->ai_addr, res->ai_addrlen) < 0) {
    return makeError("connect {}: {}", peer, net::errnoText(errno));
  }

  const std::uint64_t xmt = newTransmitTimestamp();
  const auto req = createNTPRequest(xmt);
  const NTPTime sentAt = std::chrono::system_clock::now();
  const Steady::time_point sentMono = Steady::now();
  ssize_t sent;
  do {
    sent = ::send(fd.get(), req.data(), req.size(), 0);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return makeError("send to {}: {}", peer, net::errnoText(errno));

  std::array<std::uint8_t, ntpPacketSize> buf{};
  auto n = net::recvUntil(fd.get(), buf, deadline);
  if (!n) return makeError("{}: {}", peer, n.error().text());
  if (!*n) return makeError("read from {}: i/o timeout", peer);
  auto elapsed = std::chrono::duration_cast<nanoseconds>(Steady::now() - sentMono);
  return readNTPReply(std::span(buf).first(**n), xmt, sentAt, elapsed);
}

}  // namespace

NTPTime fromNTPTime(std::uint64_t ts) {
  auto secs = std::chrono::seconds(static_cast<std::int64_t>(ts >> 32));
  auto frac = nanoseconds(static_cast<std::int64_t>(((ts & 0xffffffffu) * 1'000'000'000u) >> 32));
  return NTPTime(secs - ntpEpochOffset + frac);
}

std::uint64_t toNTPTime(NTPTime t) {
  nanoseconds since1900 = t.time_since_epoch() + ntpEpochOffset;
  auto secs = std::chrono::floor<std::chrono::seconds>(since1900);
  auto ns = static_cast<std::uint64_t>((since1900 - secs).count());
  return (static_cast<std::uint64_t>(secs.count()) << 32) | ((ns << 32) / 1'000'000'000u);
}

std::uint64_t newTransmitTimestamp() {
  std::array<std::uint8_t, 8> b{};
  if (!net::secureRandom(b)) return toNTPTime(std::chrono::system_clock::now());
  return *net::ByteReader(b).u64();
}

std::array<std::uint8_t, ntpPacketSize> createNTPRequest(std::uint64_t xmt) {
  std::array<std::uint8_t, ntpPacketSize> req{};
  req[0] = 0xE3;
  for (int i = 0; i < 8; ++i) req[40 + i] = static_cast<std::uint8_t>(xmt >> (56 - 8 * i));
  return req;
}

Result<NTPResponse> readNTPReply(std::span<const std::uint8_t> reply, std::uint64_t xmt,
                                 NTPTime sentAt, nanoseconds elapsed) {
  if (reply.size() < ntpPacketSize) {
    return makeError("short NTP response: {} octets", reply.size());
  }
  net::ByteReader r(reply);
  std::uint8_t first = *r.u8();
  NTPResponse resp;
  resp.leap = first >> 6;
  std::uint8_t mode = first & 0x7;
  resp.stratum = *r.u8();
  resp.poll = log2Duration(static_cast<std::int8_t>(*r.u8()));
  resp.precision = log2Duration(static_cast<std::int8_t>(*r.u8()));
  resp.rootDelay = fromShortFormat(*r.u32());
  resp.rootDispersion = fromShortFormat(*r.u32());
  resp.referenceID = *r.u32();
  std::uint64_t ref = *r.u64();
  std::uint64_t org = *r.u64();
  std::uint64_t rec = *r.u64();
  std::uint64_t srvXmt = *r.u64();

  if (elapsed < 0ns) return makeError("client clock ticked backwards");
  if (mode != modeServer) return makeError("invalid mode in response");
  if (srvXmt == 0) return makeError("invalid transmit time in response");
  if (org != xmt) return makeError("server response mismatch");
  resp.time = fromNTPTime(srvXmt);
  const NTPTime received = fromNTPTime(rec);
  if (received > resp.time) return makeError("server clock ticked backwards");
  resp.referenceTime = fromNTPTime(ref);

  // The four times of RFC 5905: ours at send (t1) and at receipt (t4), the
  // server's at receipt (t2) and at send (t3). t4 follows the monotonic
  // clock from t1, so a wall-clock step during the exchange does not count.
  const NTPTime t1 = sentAt, t2 = received, t3 = resp.time, t4 = sentAt + elapsed;
  resp.clockOffset = ((t2 - t1) + (t3 - t4)) / 2;
  resp.rtt = (t4 - t1) - (t3 - t2);
  resp.rootDistance = (resp.rootDelay + std::max(resp.rtt, nanoseconds::zero())) / 2 +
                      resp.rootDispersion;
  resp.minError = std::max({t1 - t2, t3 - t4, nanoseconds::zero()});

  if (resp.stratum == 0) {
    const std::uint8_t id[4] = {static_cast<std::uint8_t>(resp.referenceID >> 24),
                                static_cast<std::uint8_t>(resp.referenceID >> 16),
                                static_cast<std::uint8_t>(resp.referenceID >> 8),
                                static_cast<std::uint8_t>(resp.referenceID)};
    if (std::all_of(std::begin(id), std::end(id), [](std::uint8_t c) { return c >= 32 && c <= 126; })) {
      resp.kissCode.assign(std::begin(id), std::end(id));
    }
  }
  return resp;
}

Status judgeNTPResponse(const NTPResponse& r) {
  if (r.stratum == 0) return makeError("kiss of death received: {}", r.kissCode);
  if (r.stratum >= 16) return makeError("invalid stratum in response");
  if (r.leap == 3) return makeError("invalid leap second");
  if (r.time - r.referenceTime > maxReferenceAge) return makeError("server clock not fresh");
  // Integer division: half the delay in whole nanoseconds, cut toward zero.
  if (r.rootDelay / 2 + r.rootDispersion > maxDispersion) return makeError("invalid dispersion");
  if (r.time < r.referenceTime) return makeError("invalid time reported");
  return {};
}

std::string ntpResponseText(const NTPResponse& r) {
  return fmt::format("{{{} {} {} {} {} {} {} {} {} {} {} {} {} {}}}", timeText(r.time),
                     durationText(r.clockOffset), durationText(r.rtt), durationText(r.precision),
                     r.stratum, r.referenceID, timeText(r.referenceTime), durationText(r.rootDelay),
                     durationText(r.rootDispersion), durationText(r.rootDistance), r.leap,
                     durationText(r.minError), r.kissCode, durationText(r.poll));
}

Status testNTP(const std::string& ntpServer) {
  LOG_INFO("Querying NTP server '{}'", ntpServer);
  auto resp = queryNTP(ntpServer);
  if (!resp) {
    LOG_ERROR("{}", resp.error().text());
    return makeError("error querying NTP server");
  }
  LOG_INFO("Received response '{}'", ntpResponseText(*resp));
  Status verdict = judgeNTPResponse(*resp);
  if (!verdict) LOG_ERROR("{}", verdict.error().text());
  return verdict;
}

}  // namespace sitekit::sitetest
