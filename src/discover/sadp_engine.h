#pragma once
// Hikvision's device search (SADP): an XML Probe of Types "inquiry" with a
// fresh UUID to 239.255.255.250:37020, twice a second apart; each camera
// answers with a ProbeMatch, by multicast to that group and port (so across
// subnets) or unicast. The answer alone identifies the camera: nothing else
// is ever sent to it.
#include <string>
#include <string_view>

#include "discover/udp_engine.h"

namespace sitekit::discover {

extern const UdpAddr sadpMCastAddr;  // 239.255.255.250:37020

class SadpUDPEngine : public UdpEngine {
 public:
  // uuid: the search's own, upper-case hex with hyphens; answers name it.
  explicit SadpUDPEngine(std::string uuid) : uuid_(std::move(uuid)) {}

  // One Probe.
  Result<std::vector<std::vector<std::uint8_t>>> createSearchRequests() const override;
  UdpAddr getDestAddrV4() const override { return sadpMCastAddr; }
  std::optional<UdpAddr> getDestAddrV6() const override { return std::nullopt; }
  // The group's port itself, shared with any other finder on the host: the
  // answers come back to it.
  UdpAddr getSrcAddrV4() const override { return sadpMCastAddr; }
  std::optional<UdpAddr> getSrcAddrV6() const override { return std::nullopt; }
  std::chrono::milliseconds firstPause() const override { return std::chrono::seconds(1); }
  int searchCycles() const override { return 2; }
  std::size_t receiveBufferSize() const override { return std::size_t{64} << 10; }
  std::string name() const override { return "SADP"; }
  // A RawCameraDevice at the sender's address.
  Result<RawDevicePtr> processResponse(const Sender& from,
                                       std::span<const std::uint8_t> data) const override;

 private:
  std::string uuid_;
};

// The Probe of the search with the given UUID.
std::string buildSadpProbe(std::string_view uuid);

// A fresh random UUID in SADP's form (upper-case, hyphens).
Result<std::string> randomSadpUuid();

// The camera of a ProbeMatch answering the Probe with uuid (compared without
// case): model, serial number, firmware, MAC, IPv4 settings, activation.
// An error for any other document, another UUID, Types other than
// "inquiry", or an answer without a MAC or an IPv4 address.
Result<CameraAnswer> decodeSadpAnswer(std::string_view doc, std::string_view uuid);

}  // namespace sitekit::discover
