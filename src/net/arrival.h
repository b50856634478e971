#pragma once
// Reading a datagram together with the interface it arrived on
// (IP_PKTINFO, RFC 3542's IPV6_PKTINFO), for every search method alike.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "net/interfaces.h"

namespace sitekit::net {

// Asks the system to name, with every datagram fd (of family af: AF_INET or
// AF_INET6) receives, the interface it arrived on.
Status askArrivalInterface(int fd, int af);

// One datagram as it arrived: the sender's address (no zone), the zone of a
// link-local IPv6 sender (zoneText), the interface it arrived on (index 0
// when the system did not say) and its length in the buffer.
struct Arrival {
  std::string from;
  std::string fromZone;
  InterfaceRef via;
  std::size_t size = 0;
};

// Reads one waiting datagram into buf without blocking (a longer one is
// cut); nullopt when none was waiting or a signal interrupted the read.
Result<std::optional<Arrival>> readArrival(int fd, std::span<std::uint8_t> buf);

}  // namespace sitekit::net
