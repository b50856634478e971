#include "sitetest/ntp.h"

#include <gtest/gtest.h>

#include <functional>

namespace sitekit::sitetest {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// 2024-01-01T00:00:00Z: 1704067200 s after 1970, 3913056000 s after 1900.
constexpr std::uint64_t ntp2024 = std::uint64_t{3'913'056'000} << 32;
const NTPTime unix2024 = NTPTime(1'704'067'200s);
constexpr std::uint64_t ourXmt = 0x0123456789abcdefULL;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
  put32(b, at, static_cast<std::uint32_t>(v >> 32));
  put32(b, at + 4, static_cast<std::uint32_t>(v));
}

// A good server reply to ourXmt: stratum 2, reference one minute old,
// received and sent by the server at 2024-01-01 + 0.25 s / + 0.5 s.
Bytes goodReply() {
  Bytes b(48, 0);
  b[0] = 0x24;  // leap 0, version 4, server
  b[1] = 2;
  b[2] = 6;                    // poll 64 s
  b[3] = 0xec;                 // precision 2^-20 s
  put32(b, 4, 0x00008000);     // root delay 0.5 s
  put32(b, 8, 0x00004000);     // root dispersion 0.25 s
  put32(b, 12, 0xc0a80001);
  put64(b, 16, ntp2024 - (std::uint64_t{60} << 32));
  put64(b, 24, ourXmt);
  put64(b, 32, ntp2024 | 0x40000000);
  put64(b, 40, ntp2024 | 0x80000000);
  return b;
}

Result<NTPResponse> read(const Bytes& b, std::chrono::nanoseconds elapsed = 1s) {
  return readNTPReply(b, ourXmt, unix2024, elapsed);
}

TEST(NTPRequest, OctetsAndTransmitTime) {
  auto req = createNTPRequest(ourXmt);
  Bytes want(48, 0);
  want[0] = 0xE3;
  put64(want, 40, ourXmt);
  EXPECT_EQ(Bytes(req.begin(), req.end()), want);
  EXPECT_NE(newTransmitTimestamp(), newTransmitTimestamp());
}

TEST(NTPTimestamps, EraZeroConversion) {
  EXPECT_EQ(fromNTPTime(ntp2024), unix2024);
  EXPECT_EQ(fromNTPTime(ntp2024 | 0x80000000), unix2024 + 500ms);
  EXPECT_EQ(fromNTPTime(0), NTPTime(-2'208'988'800s));
  EXPECT_EQ(toNTPTime(unix2024 + 250ms), ntp2024 | 0x40000000);
}

TEST(NTPReply, ReadsTheRecord) {
  auto r = read(goodReply());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->time, unix2024 + 500ms);
  EXPECT_EQ(r->referenceTime, unix2024 - 60s);
  EXPECT_EQ(r->stratum, 2);
  EXPECT_EQ(r->leap, 0);
  EXPECT_EQ(r->rootDelay, 500ms);
  EXPECT_EQ(r->rootDispersion, 250ms);
  EXPECT_EQ(r->referenceID, 0xc0a80001u);
  EXPECT_EQ(r->kissCode, "");
  EXPECT_EQ(r->poll, 64s);
  EXPECT_EQ(r->precision, 953ns);
  // Sent at 0 s, answered at 1 s; the server held it from 0.25 to 0.5 s.
  EXPECT_EQ(r->clockOffset, -125ms);
  EXPECT_EQ(r->rtt, 750ms);
  EXPECT_EQ(r->rootDistance, 875ms);
  EXPECT_EQ(r->minError, 0ns);
  EXPECT_EQ(ntpResponseText(*r),
            "{2024-01-01T00:00:00.500000000Z -0.125s 0.75s 0.000000953s 2 3232235521 "
            "2023-12-31T23:59:00.000000000Z 0.5s 0.25s 0.875s 0 0s  64s}");
}

TEST(NTPReply, RejectedInOrder) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    std::chrono::nanoseconds elapsed;
    const char* want;
  };
  const Case cases[] = {
      {"short", [](Bytes& b) { b.resize(47); }, 1s, "short NTP response: 47 octets"},
      {"clock went backwards, before any other check", [](Bytes& b) { b[0] = 0x23; }, -1ns,
       "client clock ticked backwards"},
      {"client mode", [](Bytes& b) { b[0] = 0x23; }, 1s, "invalid mode in response"},
      {"broadcast mode", [](Bytes& b) { b[0] = 0x25; }, 1s, "invalid mode in response"},
      {"zero transmit time, ahead of the origin check",
       [](Bytes& b) { put64(b, 40, 0), put64(b, 24, 1); }, 1s, "invalid transmit time in response"},
      {"origin mismatch", [](Bytes& b) { put64(b, 24, ourXmt + 1); }, 1s,
       "server response mismatch"},
      {"received after sent", [](Bytes& b) { put64(b, 32, (ntp2024 | 0x80000000) + 5); }, 1s,
       "server clock ticked backwards"},
  };
  for (const auto& c : cases) {
    Bytes b = goodReply();
    c.edit(b);
    auto r = read(b, c.elapsed);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
  Bytes same = goodReply();
  put64(same, 32, ntp2024 | 0x80000000);
  EXPECT_TRUE(read(same).ok()) << "received equal to sent is fine";
  Bytes longer = goodReply();
  longer.resize(68, 0xaa);
  EXPECT_TRUE(read(longer).ok()) << "octets past 48 are ignored";
}

TEST(NTPReply, KissCodeOnlyForStratumZeroAndPrintable) {
  struct Case {
    std::uint8_t stratum;
    std::uint32_t refID;
    const char* want;
  };
  const Case cases[] = {
      {0, 0x52415445, "RATE"}, {0, 0x20207e21, "  ~!"}, {0, 0x44454e1f, ""},
      {0, 0x44454e7f, ""},     {0, 0x80454e59, ""},     {1, 0x52415445, ""},
  };
  for (const auto& c : cases) {
    Bytes b = goodReply();
    b[1] = c.stratum;
    put32(b, 12, c.refID);
    auto r = read(b);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->kissCode, c.want) << std::hex << c.refID;
  }
}

TEST(NTPJudge, FirstBrokenRuleInOrder) {
  NTPResponse base;
  base.time = unix2024;
  base.referenceTime = unix2024 - 60s;
  base.stratum = 2;
  base.leap = 0;
  base.rootDelay = 10ms;
  base.rootDispersion = 10ms;

  struct Case {
    const char* name;
    std::function<void(NTPResponse&)> edit;
    const char* want;  // nullptr: good
  };
  const Case cases[] = {
      {"good", [](NTPResponse&) {}, nullptr},
      {"kiss code", [](NTPResponse& r) { r.stratum = 0, r.kissCode = "DENY", r.leap = 3; },
       "kiss of death received: DENY"},
      {"kiss with unprintable code", [](NTPResponse& r) { r.stratum = 0; }, "kiss of death received: "},
      {"stratum 16", [](NTPResponse& r) { r.stratum = 16, r.leap = 3; }, "invalid stratum in response"},
      {"stratum 255", [](NTPResponse& r) { r.stratum = 255; }, "invalid stratum in response"},
      {"stratum 15", [](NTPResponse& r) { r.stratum = 15; }, nullptr},
      {"leap 3", [](NTPResponse& r) { r.leap = 3, r.referenceTime -= 1000000s; }, "invalid leap second"},
      {"leap 1 and 2 are fine", [](NTPResponse& r) { r.leap = 2; }, nullptr},
      {"reference 131072 s old", [](NTPResponse& r) { r.referenceTime = r.time - 131072s; }, nullptr},
      {"reference 131072 s + 1 ns old",
       [](NTPResponse& r) { r.referenceTime = r.time - 131072s - 1ns, r.rootDispersion = 20s; },
       "server clock not fresh"},
      {"dispersion exactly 16 s", [](NTPResponse& r) { r.rootDelay = 0s, r.rootDispersion = 16s; }, nullptr},
      {"dispersion just over 16 s",
       [](NTPResponse& r) { r.rootDelay = 0s, r.rootDispersion = 16s + 1ns, r.time -= 61s; },
       "invalid dispersion"},
      {"delay 32 s alone", [](NTPResponse& r) { r.rootDelay = 32s, r.rootDispersion = 0s; }, nullptr},
      {"half a delay is cut toward zero",
       [](NTPResponse& r) { r.rootDelay = 2s + 1ns, r.rootDispersion = 15s; }, nullptr},
      {"delay half plus dispersion over 16 s",
       [](NTPResponse& r) { r.rootDelay = 2s + 2ns, r.rootDispersion = 15s; }, "invalid dispersion"},
      {"time before reference", [](NTPResponse& r) { r.time = r.referenceTime - 1ns; },
       "invalid time reported"},
      {"time equal to reference", [](NTPResponse& r) { r.time = r.referenceTime; }, nullptr},
  };
  for (const auto& c : cases) {
    NTPResponse r = base;
    c.edit(r);
    Status s = judgeNTPResponse(r);
    if (c.want == nullptr) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().text();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().text(), c.want) << c.name;
    }
  }
}

TEST(NTPJudge, ThresholdsFromTheWire) {
  // Dispersion of exactly 16 s and the smallest step above it, as 16.16 fields.
  Bytes b = goodReply();
  put32(b, 4, 0);
  put32(b, 8, 16u << 16);
  EXPECT_TRUE(judgeNTPResponse(*read(b)).ok());
  put32(b, 8, (16u << 16) + 1);
  EXPECT_EQ(judgeNTPResponse(*read(b)).error().text(), "invalid dispersion");
  // Reference exactly 2^17 s before the transmit time, then one fraction step more.
  b = goodReply();
  put64(b, 16, (ntp2024 | 0x80000000) - (std::uint64_t{131072} << 32));
  EXPECT_TRUE(judgeNTPResponse(*read(b)).ok());
  put64(b, 16, (ntp2024 | 0x80000000) - (std::uint64_t{131072} << 32) - 5);
  EXPECT_EQ(judgeNTPResponse(*read(b)).error().text(), "server clock not fresh");
}

}  // namespace
}  // namespace sitekit::sitetest
