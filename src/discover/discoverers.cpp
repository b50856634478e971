#include "discover/discoverers.h"

#include <memory>

#include "discover/dnssd_engine.h"
#include "discover/onvif_engine.h"
#include "discover/ping_discoverer.h"
#include "discover/udp_discoverer.h"
#include "discover/upnp_engine.h"

namespace sitekit::discover {

std::vector<std::unique_ptr<Discoverer>> makeDiscoverers(const SearchScope& scope, bool onvif) {
  std::vector<std::unique_ptr<Discoverer>> list;
  list.push_back(std::make_unique<PingDiscoverer>(scope));
  list.push_back(std::make_unique<UdpDiscoverer>(std::make_unique<UpnpUDPEngine>(), scope));
  list.push_back(
      std::make_unique<UdpDiscoverer>(std::make_unique<DnssdUDPEngine>(searchedNetworks(scope)), scope));
  if (onvif) {
    list.push_back(std::make_unique<UdpDiscoverer>(
        std::make_unique<OnvifUDPEngine>(searchedNetworks(scope)), scope));
  }
  return list;
}

}  // namespace sitekit::discover
