#pragma once
// Dahua's device search: a DHIP datagram (a 32-byte binary header, then a
// JSON body calling DHDiscover.search) to UDP port 37810, at the limited
// broadcast and at the group 239.255.255.251; each device answers with a
// DHIP datagram whose JSON body (client.notifyDevInfo) holds its record,
// unicast or to the group. The answer alone identifies the device: nothing
// else is ever sent to it.
#include <cstdint>
#include <span>
#include <vector>

#include "discover/udp_engine.h"

namespace sitekit::discover {

extern const UdpAddr dahuaMCastAddr;     // 239.255.255.251:37810
extern const UdpAddr dahuaBroadcastAddr;  // 255.255.255.255:37810

class DahuaUDPEngine : public UdpEngine {
 public:
  // One search request.
  Result<std::vector<std::vector<std::uint8_t>>> createSearchRequests() const override;
  UdpAddr getDestAddrV4() const override { return dahuaMCastAddr; }
  std::optional<UdpAddr> getDestAddrV6() const override { return std::nullopt; }
  std::optional<UdpAddr> getBroadcastAddrV4() const override { return dahuaBroadcastAddr; }
  // The group's port itself (shared): answers come back to it.
  UdpAddr getSrcAddrV4() const override { return dahuaMCastAddr; }
  std::optional<UdpAddr> getSrcAddrV6() const override { return std::nullopt; }
  std::size_t receiveBufferSize() const override { return std::size_t{64} << 10; }
  std::string name() const override { return "Dahua"; }
  // A RawCameraDevice at the sender's address.
  Result<RawDevicePtr> processResponse(const Sender& from,
                                       std::span<const std::uint8_t> data) const override;
};

// The DHIP datagram of a search: header and JSON body.
std::vector<std::uint8_t> buildDahuaSearch();

// The device of one answer datagram: model (DeviceType), serial number,
// firmware (Version), MAC, IPv4 settings and, where the device gives it,
// whether it has been initialised. An error for anything else: a header
// that is not DHIP's, a body cut short or longer than the datagram, JSON
// that is malformed or nested deeper than a record is, another method (a
// search request that another finder sent), or no MAC or IPv4 address.
Result<CameraAnswer> decodeDahuaAnswer(std::span<const std::uint8_t> data);

}  // namespace sitekit::discover
