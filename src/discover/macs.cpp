#include "discover/macs.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/log.h"
#include "base/settings.h"
#include "net/address.h"
#include "net/interfaces.h"
#include "net/oui_registry.h"

namespace sitekit::discover {
namespace {

// The primary address, then the others.
std::vector<const std::string*> allIPs(const Device& d) {
  std::vector<const std::string*> ips{&d.ip};
  for (const auto& o : d.otherIPs) ips.push_back(&o);
  return ips;
}

}  // namespace

void attachMacs(std::vector<Device>& ds, const std::vector<net::Neighbour>& table) {
  std::map<net::IP16, std::string> byIP;
  for (const auto& n : table) {
    if (auto a = net::parseIP16(n.ip)) byIP.emplace(*a, n.mac);
  }
  for (Device& d : ds) {
    // A conflicting address has no one MAC the table could settle on.
    if (!d.mac.empty() || !d.conflict.empty()) continue;
    std::vector<const std::string*> ips = allIPs(d);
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
  std::vector<Device> out;
  out.reserve(ds.size());
  std::vector<bool> isPlain;
  isPlain.reserve(ds.size());
  for (const Device& d : ds) isPlain.push_back(plain(d));
  std::unordered_map<std::string, std::size_t> holder;  // address -> first record in out with it
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (isPlain[i]) continue;
    for (const std::string* ip : allIPs(ds[i])) holder.emplace(*ip, out.size());
    out.push_back(std::move(ds[i]));
  }
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (!isPlain[i]) continue;
    Device& d = ds[i];
    if (auto it = holder.find(d.ip); it != holder.end()) {
      // The address is the holder's already: only the method is news, and
      // the holder keeps the primary address its identification chose.
      Device& holderRecord = out[it->second];
      holderRecord.addFoundBy(d.foundBy);
      // What ARP told of the address belongs to the holder too.
      if (!d.conflict.empty() && holderRecord.conflict.empty()) {
        holderRecord.conflict = std::move(d.conflict);
        holderRecord.mac.clear();
        holderRecord.macVendor.clear();
      } else if (holderRecord.mac.empty() && holderRecord.conflict.empty()) {
        holderRecord.mac = std::move(d.mac);
      }
    } else {
      out.push_back(std::move(d));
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
  const net::OuiRegistry& registry = net::ieeeRegistry(settings().macRegistry);
  for (Device& d : ds) {
    if (!d.mac.empty() && d.macVendor.empty()) d.macVendor = registry.makerOf(d.mac);
  }
  nameConflictMakers(ds);
}

void nameConflictMakers(std::vector<Device>& ds) {
  if (std::none_of(ds.begin(), ds.end(), [](const Device& d) { return !d.conflict.empty(); })) {
    return;  // the registry is read only when a report needs it
  }
  const net::OuiRegistry& registry = net::ieeeRegistry();
  for (Device& d : ds) {
    for (auto& c : d.conflict) {
      if (c.maker.empty()) c.maker = registry.makerOf(c.mac);
    }
  }
}

void enrich(std::vector<Device>& ds) {
  foldPlainHosts(ds);
  addMacs(ds);
  for (Device& d : ds) {
    if (d.identifiedBy == "onvif" && d.vendor.empty()) d.vendor = d.macVendor;
  }
}

}  // namespace sitekit::discover
