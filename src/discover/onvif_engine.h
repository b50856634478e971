#pragma once
// The WS-Discovery search that ONVIF devices answer (WS-Discovery 2005/04
// over SOAP-over-UDP, ONVIF Core §7): a Probe for each
// device type to 239.255.255.250:3702 and [ff02::c]:3702, and every
// ProbeMatch turned into a RawOnvifDevice. Identification then asks the
// device service that the ProbeMatch names.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "discover/search_interface.h"
#include "discover/udp_engine.h"

namespace sitekit::discover {

extern const UdpAddr wsdMCastAddrV4;  // 239.255.255.250:3702
extern const UdpAddr wsdMCastAddrV6;  // [ff02::c]:3702

class OnvifUDPEngine : public UdpEngine {
 public:
  // nets: the networks the search reaches; an XAddr at another host than
  // the answer's sender is asked, or shown, only inside a network of the
  // interface the answer arrived on.
  explicit OnvifUDPEngine(SearchedNetworks nets = {}) : nets_(std::move(nets)) {}

  // Two Probes, each with a fresh MessageID: NetworkVideoTransmitter and
  // Device (Types is an AND: one type a Probe).
  Result<std::vector<std::vector<std::uint8_t>>> createSearchRequests() const override;
  bool newRequestsEachCycle() const override { return true; }
  UdpAddr getDestAddrV4() const override { return wsdMCastAddrV4; }
  std::optional<UdpAddr> getDestAddrV6() const override { return wsdMCastAddrV6; }
  // Wildcard sockets on ports the system picks: ProbeMatches come back
  // unicast to the Probe's source port.
  UdpAddr getSrcAddrV4() const override { return UdpAddr{wsdMCastAddrV4.ip, 0, ""}; }
  std::optional<UdpAddr> getSrcAddrV6() const override { return UdpAddr{wsdMCastAddrV6.ip, 0, ""}; }
  // A SOAP-over-UDP message fills at most one datagram: 64 KiB holds any.
  std::size_t receiveBufferSize() const override { return std::size_t{64} << 10; }
  std::string name() const override { return "ONVIF"; }
  Result<RawDevicePtr> processResponse(const Sender& from,
                                       std::span<const std::uint8_t> data) const override;
  // The RawOnvifDevice of a ProbeMatch (or a Hello) heard from from: the
  // service chosen (chooseService), the listed addresses, and nothing asked
  // of a sender off the network its message came over.
  RawDevicePtr deviceFrom(const Sender& from, OnvifProbeMatch m) const;

 private:
  SearchedNetworks nets_;
};

// A SOAP 1.2 Probe for the type {typeNS, typeName} with the given MessageID.
std::string buildProbe(std::string_view typeNS, std::string_view typeName,
                       std::string_view messageID);

// "urn:uuid:" and a random (version 4) UUID, RFC 4122.
Result<std::string> randomUrnUuid();

// The first ProbeMatch of a ProbeMatches message (SOAP 1.2 or 1.1, any
// prefixes) whose Types name an ONVIF device; an error for anything else.
Result<OnvifProbeMatch> decodeProbeMatches(std::string_view doc);

// A WS-Discovery Hello or Bye (SOAP 1.2 or 1.1, any prefixes), whose
// children are read as a ProbeMatch's: a Hello's Types must name an ONVIF
// device, a Bye's only when it gives Types; both need their endpoint.
struct WsdNotice {
  bool bye = false;
  OnvifProbeMatch match;
};
Result<WsdNotice> decodeHelloBye(std::string_view doc);

// The XAddr that identification asks and the addresses the ProbeMatch
// lists, for one heard from a sender: the http XAddr at the sender, else the
// first at a routable IPv4 address in a network of the interface the answer
// arrived on (nets.holds). Questions (and the credentials they may carry) go
// to no host that the answer merely names elsewhere, and such a host is not
// listed either.
struct ServiceChoice {
  std::string url;                    // empty: no XAddr is fit to ask
  std::string host;                   // url's host (no zone), else empty
  std::vector<std::string> otherIPs;  // listed hosts but sender, on its network, best first
};
ServiceChoice chooseService(const std::vector<std::string>& xaddrs, const Sender& from,
                            const SearchedNetworks& nets);

}  // namespace sitekit::discover
