// The DNS decoder on multicast DNS answers as DNS-SD responders send them,
// and on the longest compression-pointer chain it accepts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "net/dns_message.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace dns = sitekit::net::dns;

constexpr std::uint16_t kHeaderSize = 12;
constexpr std::uint16_t kCacheFlushIN = 0x8001;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void putHeader(Bytes& b, std::uint16_t questions, std::uint16_t answers,
               std::uint16_t additionals) {
  for (std::uint16_t v : {std::uint16_t{0}, std::uint16_t{0x8400}, questions, answers,
                          std::uint16_t{0}, additionals}) {
    put16(b, v);
  }
}

void putPointer(Bytes& b, std::size_t offset) {
  put16(b, static_cast<std::uint16_t>(0xC000 | offset));
}

// Labels, then a pointer to offset (or the root when offset is 0).
void putName(Bytes& b, std::initializer_list<std::string_view> labels, std::size_t offset = 0) {
  for (auto l : labels) {
    b.push_back(static_cast<std::uint8_t>(l.size()));
    b.insert(b.end(), l.begin(), l.end());
  }
  if (offset != 0) {
    putPointer(b, offset);
  } else {
    b.push_back(0);
  }
}

// Type, class, TTL and a zero rdata length that finishRecord fills in;
// returns where the rdata starts.
std::size_t startRecord(Bytes& b, std::uint16_t type, std::uint16_t cls) {
  for (std::uint16_t v : {type, cls, std::uint16_t{0}, std::uint16_t{120}, std::uint16_t{0}}) {
    put16(b, v);
  }
  return b.size();
}

void finishRecord(Bytes& b, std::size_t rdata) {
  auto len = static_cast<std::uint16_t>(b.size() - rdata);
  b[rdata - 2] = static_cast<std::uint8_t>(len >> 8);
  b[rdata - 1] = static_cast<std::uint8_t>(len);
}

// The answer of `cameras` Axis cameras to a PTR query, as one responder
// would pack them: a PTR per camera, then its SRV, TXT, A and AAAA records
// in the additional section, every repeated name compressed.
Bytes dnssdAnswer(int cameras) {
  Bytes b;
  putHeader(b, 0, static_cast<std::uint16_t>(cameras), static_cast<std::uint16_t>(4 * cameras));
  std::vector<std::size_t> instances;
  for (int i = 0; i < cameras; ++i) {
    if (i == 0) {
      putName(b, {"_axis-video", "_tcp", "local"});
    } else {
      putPointer(b, kHeaderSize);
    }
    std::size_t rd = startRecord(b, dns::TypePTR, dns::ClassIN);
    instances.push_back(b.size());
    putName(b, {fmt::format("AXIS P1375 - B8A44F1A{:04X}", i)}, kHeaderSize);
    finishRecord(b, rd);
  }
  const std::size_t local = kHeaderSize + 1 + 11 + 1 + 4;  // "local" inside the service name
  for (std::size_t instance : instances) {
    putPointer(b, instance);
    std::size_t rd = startRecord(b, dns::TypeSRV, kCacheFlushIN);
    put16(b, 0), put16(b, 0), put16(b, 80);
    const std::size_t host = b.size();
    putName(b, {"axis-b8a44f1a0021"}, local);
    finishRecord(b, rd);

    putPointer(b, instance);
    rd = startRecord(b, dns::TypeTXT, kCacheFlushIN);
    for (std::string_view s : {"macaddress=B8A44F1A0021", "https=yes", "path=/index.html"}) {
      b.push_back(static_cast<std::uint8_t>(s.size()));
      b.insert(b.end(), s.begin(), s.end());
    }
    finishRecord(b, rd);

    putPointer(b, host);
    rd = startRecord(b, dns::TypeA, kCacheFlushIN);
    b.insert(b.end(), {10, 23, 0, 21});
    finishRecord(b, rd);

    putPointer(b, host);
    rd = startRecord(b, dns::TypeAAAA, kCacheFlushIN);
    b.insert(b.end(), {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x5b, 0, 0xff, 0xfe, 0, 0, 4});
    finishRecord(b, rd);
  }
  return b;
}

void BM_DnsDecodeDnssdAnswer(benchmark::State& state) {
  const auto cameras = static_cast<std::size_t>(state.range(0));
  const Bytes wire = dnssdAnswer(static_cast<int>(cameras));
  for (auto _ : state) {
    auto m = dns::decodeMessage(wire);
    if (!m || m->additionals.size() != 4 * cameras) {
      state.SkipWithError("the answer did not decode");
      return;
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
  state.counters["msg_bytes"] = static_cast<double>(wire.size());
}
// One camera; and 40, about what fits in one 9000-byte mDNS datagram.
BENCHMARK(BM_DnsDecodeDnssdAnswer)->Arg(1)->Arg(40);

// The longest chain the decoder follows: one record whose owner name takes
// maxCompressionHops pointers, each hop one label further back. The labels
// sit in the rdata of a record of a type that is not decoded.
void BM_DnsDecodePointerChain(benchmark::State& state) {
  Bytes b;
  putHeader(b, 0, 2, 0);
  putName(b, {"chain"});
  std::size_t rd = startRecord(b, 0xFF00, dns::ClassIN);
  std::size_t prev = b.size();
  putName(b, {"a"});
  for (int i = 1; i < dns::maxCompressionHops; ++i) {
    std::size_t here = b.size();
    putName(b, {"b"}, prev);
    prev = here;
  }
  finishRecord(b, rd);
  putPointer(b, prev);
  rd = startRecord(b, dns::TypeA, dns::ClassIN);
  b.insert(b.end(), {10, 23, 0, 1});
  finishRecord(b, rd);

  for (auto _ : state) {
    auto m = dns::decodeMessage(b);
    if (!m || m->answers.size() != 2) {
      state.SkipWithError("the chain did not decode");
      return;
    }
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_DnsDecodePointerChain);

}  // namespace
