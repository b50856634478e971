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
  // that depends on their content alone. A vendor probe's record comes
  // first, then the one ONVIF's own answers made (a camera that a vendor
  // probe knows keeps that probe's names), then the default's.
  auto rank = [](const Device& d) {
    if (d.identifiedBy.empty() || d.identifiedBy == "default") return 2;
    return d.identifiedBy == "onvif" ? 1 : 0;
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (addressBefore(a.ip, b.ip)) return true;
  if (addressBefore(b.ip, a.ip)) return false;
  auto fields = [](const Device& d) {
    return std::tie(d.ip, d.vendor, d.model, d.serial, d.otherIPs, d.mac, d.macVendor,
                    d.identifiedBy, d.foundBy, d.firmware, d.hardwareId);
  };
  return fields(a) < fields(b);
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
