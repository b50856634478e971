#include "net/bpf_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sitekit::net::bpf {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One record as the kernel writes it: the header (host byte order, hdrLen
// long), caplen captured bytes, padding to the word boundary unless cut.
void record(Bytes& buf, const Bytes& data, std::uint16_t hdrLen = kHeaderLength,
            std::uint32_t capLen = 0xffffffff, bool pad = true) {
  std::size_t at = buf.size();
  if (capLen == 0xffffffff) capLen = static_cast<std::uint32_t>(data.size());
  // A header length shorter than the header still leaves its fields whole.
  buf.resize(at + std::max<std::size_t>(hdrLen, kHeaderLength));
  auto datalen = static_cast<std::uint32_t>(data.size());
  std::memcpy(buf.data() + at + kCapLenOffset, &capLen, 4);
  std::memcpy(buf.data() + at + kDataLenOffset, &datalen, 4);
  std::memcpy(buf.data() + at + kHdrLenOffset, &hdrLen, 2);
  buf.insert(buf.end(), data.begin(), data.end());
  if (pad) buf.resize(at + wordAlign(hdrLen + data.size()));
}

Bytes frame(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }

TEST(BpfRecords, WalksRecordByItsOwnLength) {
  struct Case {
    const char* name;
    Bytes buf;
    std::vector<Bytes> want;
  };
  std::vector<Case> cases;
  {
    Bytes b;
    record(b, frame(42, 1));
    record(b, frame(60, 2));
    record(b, frame(43, 3), kHeaderLength, 0xffffffff, false);  // the last one unpadded
    cases.push_back({"three records, padding between", b, {frame(42, 1), frame(60, 2), frame(43, 3)}});
  }
  {
    Bytes b;
    record(b, frame(42, 1), 24);  // a longer header than ours: its own length counts
    record(b, frame(42, 2));
    cases.push_back({"header longer than ours", b, {frame(42, 1), frame(42, 2)}});
  }
  {
    Bytes b;
    record(b, frame(42, 1));
    record(b, frame(42, 2));
    b.resize(b.size() - 5);
    cases.push_back({"second record overruns the buffer", b, {frame(42, 1)}});
  }
  {
    Bytes b;
    record(b, frame(42, 1));
    record(b, frame(42, 2), kHeaderLength, 4000);
    cases.push_back({"caplen past the end", b, {frame(42, 1)}});
  }
  {
    Bytes b;
    record(b, frame(42, 1));
    b.insert(b.end(), 10, 0);
    cases.push_back({"a cut header after a record", b, {frame(42, 1)}});
  }
  {
    Bytes b;
    record(b, frame(42, 1), 8);
    cases.push_back({"header length shorter than the header", b, {}});
  }
  {
    Bytes b;
    record(b, {}, kHeaderLength, 0);
    record(b, frame(42, 2));
    cases.push_back({"an empty capture", b, {Bytes{}, frame(42, 2)}});
  }
  cases.push_back({"empty read", {}, {}});
  for (const auto& c : cases) {
    auto got = captureRecords(c.buf);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Bytes(got[i].begin(), got[i].end()), c.want[i]) << c.name << " #" << i;
    }
  }
}

}  // namespace
}  // namespace sitekit::net::bpf
