// The DHCP option reader and the offer check over arbitrary datagrams.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/log.h"
#include "sitetest/dhcp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sitekit;
  static const bool quiet = (log::discard(true), true);
  (void)quiet;
  std::span<const std::uint8_t> pkt(data, size);
  auto opts = sitetest::readOptions(pkt);
  (void)sitetest::getMessageType(opts);
  (void)sitetest::getDNSServerOpt(opts);
  // The request's xid taken from the datagram itself, so offers get through.
  auto xid = size >= 8 ? pkt.subspan(4, 4) : pkt.first(0);
  // The datagram's real size, a shorter one, and one that claims more than
  // the buffer holds.
  for (std::size_t n : {size, size / 2, size + 576}) {
    if (auto offer = sitetest::parseResponse(pkt, n, xid)) (void)sitetest::getDNSServerOpt(*offer);
  }
  return 0;
}
