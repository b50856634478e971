// Systems with neither a packet socket nor a BPF device: no ARP; the sweep
// asks by ICMP alone and the conflict probe says it can't run.
#include "net/arp_socket.h"

namespace sitekit::net {

Result<ArpDevice> openArpDevice(ArpFilter /*which*/) {
  return makeError("ARP socket: not available on this system");
}

Status bindArpDevice(ArpDevice& /*dev*/, const std::string& ifName) {
  return makeError("ARP socket on {}: not available on this system", ifName);
}

Status writeArpFrame(const ArpDevice& /*dev*/, std::span<const std::uint8_t> /*frame*/) {
  return makeError("ARP is not available on this system");
}

Result<std::vector<std::vector<std::uint8_t>>> readArpFrames(const ArpDevice& /*dev*/) {
  return makeError("ARP is not available on this system");
}

}  // namespace sitekit::net
