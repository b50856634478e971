// The ICMP reader and the ping listener's handling of one received packet.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "base/log.h"
#include "discover/ping_discoverer.h"
#include "net/icmp.h"

using namespace sitekit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (log::discard(true), true);
  (void)quiet;
  std::span<const std::uint8_t> in(data, size);
  for (auto framing : {net::IcmpFraming::withIPv4Header, net::IcmpFraming::messageOnly}) {
    auto m = net::parseIcmpV4(in, framing);
    if (!m) continue;
    (void)net::icmpTypeName(m->type);
    // The body must lie within what was read.
    if (m->body.data() < data || m->body.data() + m->body.size() > data + size) std::abort();
  }
  discover::RawDeviceQueue q(1);
  std::set<std::string> seen;
  discover::processIcmpPacket(discover::Sender("10.0.0.1"), in, seen, q);
  discover::processIcmpPacket(discover::Sender("10.0.0.1"), in, seen, q);
  return 0;
}
