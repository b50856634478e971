#include "discover/merge.h"

#include <algorithm>

#include "net/address.h"

namespace sitekit::discover {

void mergeDeviceInfo(Device d, std::map<std::string, Device>& mdMap) {
  std::string id = d.getID();
  auto it = mdMap.find(id);
  if (it == mdMap.end()) {
    mdMap.emplace(std::move(id), std::move(d));
  } else {
    it->second.merge(d);
  }
}

void routableFirst(std::vector<Device>& ds) {
  // A merged record keeps the primary address of its first record. A camera
  // that answers over IPv4 and IPv6 gives one record of each; the IPv6 one
  // may hold only the link-local address it answered from, which an
  // installer cannot type into a browser.
  std::stable_partition(ds.begin(), ds.end(), [](const Device& d) {
    return !d.ip.empty() && !net::isLinkLocalUnicast(d.ip);
  });
}

std::vector<Device> mergeDevices(std::vector<Device> ds) {
  routableFirst(ds);
  std::map<std::string, Device> mdMap;
  for (Device& d : ds) mergeDeviceInfo(std::move(d), mdMap);
  std::vector<Device> mds;
  mds.reserve(mdMap.size());
  for (auto& [id, d] : mdMap) mds.push_back(std::move(d));
  return mds;
}

}  // namespace sitekit::discover
