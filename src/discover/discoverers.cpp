#include "discover/discoverers.h"

#include <memory>

#include "base/log.h"
#include "console/output.h"
#include "discover/dahua_engine.h"
#include "discover/dnssd_engine.h"
#include "discover/onvif_engine.h"
#include "discover/ping_discoverer.h"
#include "discover/sadp_engine.h"
#include "discover/udp_discoverer.h"
#include "discover/upnp_engine.h"

namespace sitekit::discover {

std::vector<std::unique_ptr<Discoverer>> makeDiscoverers(const SearchScope& scope, bool onvif,
                                                         bool cameras) {
  std::vector<std::unique_ptr<Discoverer>> list;
  list.push_back(std::make_unique<PingDiscoverer>(scope));
  const SearchedNetworks nets = searchedNetworks(scope);
  list.push_back(std::make_unique<UdpDiscoverer>(std::make_unique<UpnpUDPEngine>(nets), scope));
  list.push_back(std::make_unique<UdpDiscoverer>(std::make_unique<DnssdUDPEngine>(nets), scope));
  if (onvif || cameras) {
    list.push_back(std::make_unique<UdpDiscoverer>(std::make_unique<OnvifUDPEngine>(nets), scope));
  }
  if (cameras) {
    if (auto uuid = randomSadpUuid()) {
      list.push_back(
          std::make_unique<UdpDiscoverer>(std::make_unique<SadpUDPEngine>(*uuid), scope));
    } else {
      LOG_ERROR("{}", uuid.error().text());
      console::print(console::FmtFail, "Failed to start discovery engine SADP\n");
    }
    list.push_back(std::make_unique<UdpDiscoverer>(std::make_unique<DahuaUDPEngine>(), scope));
  }
  return list;
}

}  // namespace sitekit::discover
