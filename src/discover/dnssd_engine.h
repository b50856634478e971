#pragma once
// The DNS-SD search engine (RFC 6763 over multicast DNS, RFC 6762): one PTR
// query per known service type, and every answer turned into a raw DNS-SD
// device with the vendor of its service type, the instance name, the SRV
// target, the TXT pairs and the IPv4 addresses.
#include <map>
#include <string>

#include "discover/search_interface.h"
#include "discover/udp_engine.h"
#include "net/dns_message.h"

namespace sitekit::discover {

// Service type (absolute name in presentation form) -> vendor name; keys
// match byte for byte.
const std::map<std::string, std::string>& serviceTypes();

class DnssdUDPEngine : public UdpEngine {
 public:
  // nets: the networks the search reaches; an address an answer lists is
  // kept (listedIPs) only inside a network of the interface it arrived on.
  explicit DnssdUDPEngine(SearchedNetworks nets = {}) : nets_(std::move(nets)) {}

  // One 40-byte PTR query (class IN, unicast-response bit clear) per service type.
  Result<std::vector<std::vector<std::uint8_t>>> createSearchRequests() const override;
  UdpAddr getDestAddrV4() const override { return mdnsMCastAddrV4; }
  std::optional<UdpAddr> getDestAddrV6() const override { return mdnsMCastAddrV6; }
  UdpAddr getSrcAddrV4() const override { return mdnsMCastAddrV4; }
  std::optional<UdpAddr> getSrcAddrV6() const override { return mdnsMCastAddrV6; }
  std::string name() const override { return "DNS-SD"; }
  // A RawDNSSDDevice from the Answer and Additional sections of data.
  Result<RawDevicePtr> processResponse(const Sender& from,
                                       std::span<const std::uint8_t> data) const override;
  // processResponse of a message decoded already.
  Result<RawDevicePtr> deviceFrom(const Sender& from, const net::dns::Message& m) const;

 private:
  SearchedNetworks nets_;
};

}  // namespace sitekit::discover
