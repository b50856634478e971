#include "discover/macs.h"

#include <map>

#include "base/log.h"
#include "net/address.h"
#include "net/oui_registry.h"

namespace sitekit::discover {

void attachMacs(std::vector<Device>& ds, const std::vector<net::Neighbour>& table) {
  std::map<net::IP16, std::string> byIP;
  for (const auto& n : table) {
    if (auto a = net::parseIP16(n.ip)) byIP.emplace(*a, n.mac);
  }
  for (Device& d : ds) {
    if (!d.mac.empty()) continue;
    std::vector<const std::string*> ips{&d.ip};
    for (const auto& o : d.otherIPs) ips.push_back(&o);
    for (const std::string* ip : ips) {
      auto a = net::parseIP16(*ip);
      if (!a) continue;
      if (auto it = byIP.find(*a); it != byIP.end()) {
        d.mac = it->second;
        break;
      }
    }
    for (const std::string* ip : ips) {
      if (!d.mac.empty()) break;
      if (auto mac = net::macFromLinkLocal(*ip)) d.mac = std::move(*mac);
    }
  }
}

void addMacs(std::vector<Device>& ds) {
  auto table = net::readNeighbours();
  if (!table) {
    LOG_WARN("Reading the neighbour table: {}", table.error().text());
    attachMacs(ds, {});
  } else {
    LOG_INFO("Neighbour table: {} entries", table->size());
    attachMacs(ds, *table);
  }
  const net::OuiRegistry& registry = net::ieeeRegistry();
  for (Device& d : ds) {
    if (!d.mac.empty() && d.macVendor.empty()) d.macVendor = registry.makerOf(d.mac);
  }
}

}  // namespace sitekit::discover
