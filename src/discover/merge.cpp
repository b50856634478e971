#include "discover/merge.h"

#include <algorithm>
#include <tuple>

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

bool recordBefore(const Device& a, const Device& b) {
  // The workers finish in no fixed order: the merge takes the records in one
  // that depends on their content alone.
  auto byProbe = [](const Device& d) {
    return !d.identifiedBy.empty() && d.identifiedBy != "default";
  };
  if (byProbe(a) != byProbe(b)) return byProbe(a);
  if (addressBefore(a.ip, b.ip)) return true;
  if (addressBefore(b.ip, a.ip)) return false;
  return std::tie(a.ip, a.vendor, a.model, a.serial, a.otherIPs, a.mac, a.macVendor, a.identifiedBy,
                  a.foundBy) < std::tie(b.ip, b.vendor, b.model, b.serial, b.otherIPs, b.mac,
                                        b.macVendor, b.identifiedBy, b.foundBy);
}

std::vector<Device> mergeDevices(std::vector<Device> ds) {
  std::sort(ds.begin(), ds.end(), recordBefore);
  std::map<std::string, Device> mdMap;
  for (Device& d : ds) mergeDeviceInfo(std::move(d), mdMap);
  std::vector<Device> mds;
  mds.reserve(mdMap.size());
  for (auto& [id, d] : mdMap) mds.push_back(std::move(d));
  return mds;
}

}  // namespace sitekit::discover
