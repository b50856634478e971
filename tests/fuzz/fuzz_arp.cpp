// The ARP frame reader and the BPF record walker, over one input: as a
// frame, and as a read buffer whose records are each read as a frame.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/arp_frame.h"
#include "net/bpf_records.h"

using namespace sitekit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  (void)net::readArpFrame(in);
  for (auto rec : net::bpf::captureRecords(in)) {
    // Every record lies within what was read.
    if (rec.data() < data || rec.data() + rec.size() > data + size) std::abort();
    (void)net::readArpFrame(rec);
  }
  return 0;
}
