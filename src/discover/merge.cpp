#include "discover/merge.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "base/text.h"
#include "model/text_key.h"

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

bool isMakerSearch(const Device& d) {
  return d.identifiedBy == "sadp" || d.identifiedBy == "dahua";
}

bool recordBefore(const Device& a, const Device& b) {
  // The workers finish in no fixed order: the merge takes the records in one
  // that depends on their content alone. A vendor probe's record comes
  // first, then the one ONVIF's own answers made (a camera that a vendor
  // probe knows keeps that probe's names), then the default's.
  auto rank = [](const Device& d) {
    if (d.identifiedBy.empty() || d.identifiedBy == "default") return 3;
    if (isMakerSearch(d)) return 2;
    return d.identifiedBy == "onvif" ? 1 : 0;
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (addressBefore(a.ip, b.ip)) return true;
  if (addressBefore(b.ip, a.ip)) return false;
  auto fields = [](const Device& d) {
    return std::tie(d.ip, d.vendor, d.model, d.serial, d.otherIPs, d.mac, d.macVendor,
                    d.identifiedBy, d.foundBy, d.firmware, d.hardwareId, d.conflict, d.listedIPs,
                    d.netmask, d.gateway, d.dhcp, d.activated);
  };
  return fields(a) < fields(b);
}

namespace {

// The maker: the vendor's first word, compared as every text (text_key.h).
std::string firstWordLower(std::string_view s) {
  std::string key = model::nameKey(s);
  return key.substr(0, key.find(' '));
}

bool sharesAddress(const Device& a, const Device& b) {
  auto holds = [](const Device& d, const std::string& ip) {
    return !ip.empty() &&
           (d.ip == ip || std::find(d.otherIPs.begin(), d.otherIPs.end(), ip) != d.otherIPs.end());
  };
  if (holds(b, a.ip)) return true;
  return std::any_of(a.otherIPs.begin(), a.otherIPs.end(),
                     [&](const std::string& ip) { return holds(b, ip); });
}

// The record with a serial number that the serial-less ONVIF record o
// belongs to, else null.
Device* holderOf(const Device& o, std::vector<Device>& mds) {
  std::string maker = firstWordLower(o.vendor);
  for (Device& d : mds) {
    if (&d == &o || d.serial.empty()) continue;
    if ((maker.empty() || firstWordLower(d.vendor) == maker) && sharesAddress(o, d)) return &d;
  }
  return nullptr;
}

void foldOnvifRecords(std::vector<Device>& mds) {
  std::vector<bool> folded(mds.size(), false);
  for (std::size_t i = 0; i < mds.size(); ++i) {
    const Device& o = mds[i];
    if (o.identifiedBy != "onvif" || !o.serial.empty()) continue;
    if (Device* holder = holderOf(o, mds)) {
      holder->fold(o);
      folded[i] = true;
    }
  }
  std::vector<Device> kept;
  kept.reserve(mds.size());
  for (std::size_t i = 0; i < mds.size(); ++i) {
    if (!folded[i]) kept.push_back(std::move(mds[i]));
  }
  mds = std::move(kept);
}

// Whether the records share an address that each answered from (never one
// an answer only listed).
bool shareOwnAddress(const Device& a, const Device& b) {
  auto owns = [](const Device& d, const std::string& ip) {
    return d.ip == ip || std::find(d.otherIPs.begin(), d.otherIPs.end(), ip) != d.otherIPs.end();
  };
  if (owns(b, a.ip)) return true;
  return std::any_of(a.otherIPs.begin(), a.otherIPs.end(),
                     [&](const std::string& ip) { return owns(b, ip); });
}

// Whether the ONVIF record o and the maker search's record m are one
// camera: the same serial number, or, where one has no serial, the same MAC
// told by both answers from one address (a MAC in an answer is the
// answer's word, so it joins only answers of one host).
bool sameCamera(const Device& o, const Device& m) {
  if (!o.serial.empty() && !m.serial.empty()) return o.serial == m.serial;
  return !o.mac.empty() && lowerAscii(o.mac) == lowerAscii(m.mac) && shareOwnAddress(o, m);
}

void foldCameraRecords(std::vector<Device>& mds) {
  std::vector<bool> folded(mds.size(), false);
  for (std::size_t i = 0; i < mds.size(); ++i) {
    if (mds[i].identifiedBy != "onvif") continue;
    for (std::size_t j = 0; j < mds.size(); ++j) {
      if (folded[j] || !isMakerSearch(mds[j]) || !sameCamera(mds[i], mds[j])) continue;
      // GetDeviceInformation (the only source of an ONVIF serial number)
      // tells more than the maker's search, which tells more than scopes.
      if (!mds[i].serial.empty()) {
        mds[i].merge(mds[j]);
        folded[j] = true;
      } else {
        mds[j].merge(mds[i]);
        folded[i] = true;
      }
      break;
    }
  }
  std::vector<Device> kept;
  kept.reserve(mds.size());
  for (std::size_t i = 0; i < mds.size(); ++i) {
    if (!folded[i]) kept.push_back(std::move(mds[i]));
  }
  mds = std::move(kept);
}

}  // namespace

std::vector<Device> mergeDevices(std::vector<Device> ds) {
  std::sort(ds.begin(), ds.end(), recordBefore);
  std::map<std::string, Device> mdMap;
  for (Device& d : ds) mergeDeviceInfo(std::move(d), mdMap);
  std::vector<Device> mds;
  mds.reserve(mdMap.size());
  for (auto& [id, d] : mdMap) mds.push_back(std::move(d));
  foldCameraRecords(mds);
  foldOnvifRecords(mds);
  return mds;
}

}  // namespace sitekit::discover
