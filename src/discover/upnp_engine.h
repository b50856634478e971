#pragma once
// The SSDP search of the UPnP Device Architecture: one M-SEARCH for all
// targets over IPv4; each answer's device description fetched from its
// LOCATION and turned into a RawUPnPDevice.
#include <string_view>

#include "discover/search_interface.h"
#include "discover/udp_engine.h"
#include "net/http_message.h"

namespace sitekit::discover {

class UpnpUDPEngine : public UdpEngine {
 public:
  // nets: the networks the search reaches; a LOCATION at another host than
  // the answer's sender is fetched only inside a network of the interface
  // the answer arrived on (none known: every LOCATION is fetched).
  explicit UpnpUDPEngine(SearchedNetworks nets = {}) : nets_(std::move(nets)) {}

  // One 94-byte "M-SEARCH * HTTP/1.1" for ST ssdp:all.
  Result<std::vector<std::vector<std::uint8_t>>> createSearchRequests() const override;
  // 239.255.255.250:1900.
  UdpAddr getDestAddrV4() const override;
  std::optional<UdpAddr> getDestAddrV6() const override { return std::nullopt; }
  // The group's address with port 0: a wildcard socket on a port the system picks.
  UdpAddr getSrcAddrV4() const override;
  std::optional<UdpAddr> getSrcAddrV6() const override { return std::nullopt; }
  std::string name() const override { return "UPnP"; }
  // Reads the SSDP answer, fetches its description (2 s at most) and returns
  // a RawUPnPDevice whose ip is always the answering host. A LOCATION the
  // networks refuse, or one at a host name, is not fetched.
  Result<RawDevicePtr> processResponse(const Sender& from,
                                       std::span<const std::uint8_t> data) const override;
  // The RawUPnPDevice that the LOCATION among an SSDP message's fields (an
  // answer's or a NOTIFY ssdp:alive's) describes, under processResponse's
  // rules; the fetch ends at once when cancelFd becomes readable (-1: never).
  Result<RawDevicePtr> describedDevice(const Sender& from, const net::HeaderFields& fields,
                                       int cancelFd = -1) const;

 private:
  SearchedNetworks nets_;
};

// The root device of a UPnP description document: the fields of the
// "device" element directly below the root; embedded devices are ignored.
Result<UpnpDescDevice> decodeUpnpDescription(std::string_view xml);

}  // namespace sitekit::discover
