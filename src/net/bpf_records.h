#pragma once
// What one read(2) from a BSD packet filter device (bpf(4)) returns: records
// of a struct bpf_hdr, the captured bytes, and padding up to the next
// BPF_WORDALIGN boundary. Read here from bytes with this file's own layout
// definitions, so that the walk is tested on any system; only the device's
// system calls are macOS's (arp_socket_macos.cpp, which checks these
// figures against the system's headers at compile time).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sitekit::net::bpf {

// struct bpf_hdr as macOS lays it out, in host byte order: bh_tstamp (a
// struct timeval32, 8 bytes), bh_caplen, bh_datalen (4 bytes each), bh_hdrlen
// (2 bytes), padded to 20.
inline constexpr std::size_t kHeaderLength = 20;
inline constexpr std::size_t kCapLenOffset = 8;
inline constexpr std::size_t kDataLenOffset = 12;
inline constexpr std::size_t kHdrLenOffset = 16;
// BPF_ALIGNMENT: records start on multiples of sizeof(int32_t).
inline constexpr std::size_t kAlignment = 4;

// BPF_WORDALIGN.
constexpr std::size_t wordAlign(std::size_t n) {
  return (n + kAlignment - 1) & ~(kAlignment - 1);
}

// The captured bytes of every whole record in buf, in order. A record whose
// header or captured bytes overrun buf, or whose header length is shorter
// than the header, ends the walk; the records before it are kept.
std::vector<std::span<const std::uint8_t>> captureRecords(std::span<const std::uint8_t> buf);

}  // namespace sitekit::net::bpf
