#pragma once
// The search protocol of a multicast UDP discoverer: what it sends, from and
// to which group and port, and how a datagram becomes a raw device.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "discover/device.h"

namespace sitekit::discover {

// An IP address (text), a port and a zone (always empty here).
struct UdpAddr {
  std::string ip;
  std::uint16_t port = 0;
  std::string zone;
  // 224.0.0.251:5353 or [ff02::fb]:5353
  std::string str() const;
};

// Engines hold no state: processResponse may run in two tasks at once.
class UdpEngine {
 public:
  virtual ~UdpEngine() = default;
  // The payloads of the search requests, one datagram each.
  virtual Result<std::vector<std::vector<std::uint8_t>>> createSearchRequests() const = 0;
  virtual UdpAddr getDestAddrV4() const = 0;
  virtual std::optional<UdpAddr> getDestAddrV6() const = 0;
  virtual UdpAddr getSrcAddrV4() const = 0;
  virtual std::optional<UdpAddr> getSrcAddrV6() const = 0;
  // Whether every search cycle sends requests made anew (a fresh message
  // identity, say) rather than those of the first cycle again.
  virtual bool newRequestsEachCycle() const { return false; }
  // Where else each request goes over IPv4 (the limited broadcast, say),
  // out of every searched interface; nullopt: nowhere else.
  virtual std::optional<UdpAddr> getBroadcastAddrV4() const { return std::nullopt; }
  // The pause after the first search cycle (it doubles after every cycle)
  // and the number of cycles (0: as many as the search's time allows).
  virtual std::chrono::milliseconds firstPause() const { return std::chrono::seconds(3); }
  virtual int searchCycles() const { return 0; }
  // The receive buffer: a longer datagram is cut.
  virtual std::size_t receiveBufferSize() const { return 8192; }
  virtual std::string name() const = 0;
  // One received datagram from a sender, as a raw device that arrived on
  // the sender's interface (from.via).
  virtual Result<RawDevicePtr> processResponse(const Sender& from,
                                               std::span<const std::uint8_t> data) const = 0;
};

// The multicast addresses of the discovery module.
extern const UdpAddr mdnsMCastAddrV4;  // 224.0.0.251:5353
extern const UdpAddr mdnsMCastAddrV6;  // [ff02::fb]:5353
extern const UdpAddr ssdpMCastAddr;    // 239.255.255.250:1900

}  // namespace sitekit::discover
