#include "discover/discoverers.h"

#include <memory>

#include "discover/dnssd_engine.h"
#include "discover/ping_discoverer.h"
#include "discover/udp_discoverer.h"
#include "discover/upnp_engine.h"

namespace sitekit::discover {

const std::vector<Discoverer*>& discoverers() {
  // Never destroyed: the methods' tasks may still run when the process ends.
  static const auto* list = new std::vector<Discoverer*>{
      new PingDiscoverer(),
      new UdpDiscoverer(std::make_unique<UpnpUDPEngine>()),
      new UdpDiscoverer(std::make_unique<DnssdUDPEngine>()),
  };
  return *list;
}

}  // namespace sitekit::discover
