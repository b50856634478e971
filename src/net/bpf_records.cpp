#include "net/bpf_records.h"

#include <cstring>

namespace sitekit::net::bpf {
namespace {

// A field of the record at offset `at` of buf, in host byte order (the
// kernel writes them so); the caller has checked the header is whole.
template <typename T>
T field(std::span<const std::uint8_t> buf, std::size_t at) {
  T v{};
  std::memcpy(&v, buf.data() + at, sizeof v);
  return v;
}

}  // namespace

std::vector<std::span<const std::uint8_t>> captureRecords(std::span<const std::uint8_t> buf) {
  std::vector<std::span<const std::uint8_t>> out;
  std::size_t at = 0;
  while (buf.size() - at >= kHeaderLength) {
    std::size_t capLen = field<std::uint32_t>(buf, at + kCapLenOffset);
    std::size_t hdrLen = field<std::uint16_t>(buf, at + kHdrLenOffset);
    if (hdrLen < kHeaderLength) break;
    std::size_t left = buf.size() - at;
    if (hdrLen > left || capLen > left - hdrLen) break;
    out.push_back(buf.subspan(at + hdrLen, capLen));
    std::size_t step = wordAlign(hdrLen + capLen);
    if (step >= left) break;
    at += step;
  }
  return out;
}

}  // namespace sitekit::net::bpf
