#include "discover/macs.h"

#include <algorithm>
#include <map>

#include "base/log.h"
#include "net/address.h"
#include "net/interfaces.h"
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

void foldPlainHosts(std::vector<Device>& ds) {
  auto plain = [](const Device& d) { return d.vendor.empty() && d.model.empty() && d.serial.empty(); };
  auto holds = [](const Device& d, const std::string& ip) {
    return d.ip == ip || std::find(d.otherIPs.begin(), d.otherIPs.end(), ip) != d.otherIPs.end();
  };
  std::vector<Device> out;
  out.reserve(ds.size());
  for (const Device& d : ds) {
    if (plain(d)) continue;
    out.push_back(d);
  }
  for (Device& d : ds) {
    if (!plain(d)) continue;
    auto owner = std::find_if(out.begin(), out.end(), [&](const Device& o) { return holds(o, d.ip); });
    if (owner == out.end()) {
      out.push_back(std::move(d));
    } else {
      owner->merge(d);
    }
  }
  ds = std::move(out);
}

void addMacs(std::vector<Device>& ds) {
  auto table = net::readNeighbours();
  if (!table) {
    LOG_WARN("Reading the neighbour table: {}", table.error().text());
    table = std::vector<net::Neighbour>{};
  }
  LOG_INFO("Neighbour table: {} entries", table->size());
  // The host's own addresses are in no neighbour table.
  if (auto ifs = net::listInterfaces()) {
    for (const auto& i : *ifs) {
      if (i.hardwareAddr.empty() || i.loopback) continue;
      for (const auto& a : i.addresses) table->push_back(net::Neighbour{a.ip, i.hardwareAddr});
    }
  }
  attachMacs(ds, *table);
  const net::OuiRegistry& registry = net::ieeeRegistry();
  for (Device& d : ds) {
    if (!d.mac.empty() && d.macVendor.empty()) d.macVendor = registry.makerOf(d.mac);
  }
}

}  // namespace sitekit::discover
