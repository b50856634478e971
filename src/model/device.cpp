#include "model/device.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "model/text_key.h"
#include "net/address.h"

namespace sitekit::model {

namespace {

// The kind of address ip is, in the order addressBefore prefers them.
int addressKind(const std::string& ip) {
  if (ip.empty()) return 4;
  if (!net::parseIP16(ip)) return 3;
  if (net::isLinkLocalUnicast(ip)) return 2;
  return net::isIPv4(ip) ? 0 : 1;
}

}  // namespace

bool addressBefore(const std::string& a, const std::string& b) {
  int ka = addressKind(a);
  int kb = addressKind(b);
  if (ka != kb) return ka < kb;
  if (ka > 2) return a < b;
  return *net::parseIP16(a) < *net::parseIP16(b);
}

std::string Device::getID() const {
  // Compared as everywhere (text_key.h); a serial number of white space
  // alone is none.
  std::string key = serialKey(serial);
  return key.empty() ? ip : nameKey(vendor) + '\n' + key;
}

namespace {

// The addresses of a and b but keep (and empty ones), once each, best
// first.
std::vector<std::string> unionWithout(std::vector<std::string> a, const std::vector<std::string>& b,
                                      const std::vector<std::string>& keep) {
  a.insert(a.end(), b.begin(), b.end());
  std::erase_if(a, [&](const std::string& ip) {
    return ip.empty() || std::find(keep.begin(), keep.end(), ip) != keep.end();
  });
  std::sort(a.begin(), a.end(), addressBefore);
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

}  // namespace

void Device::merge(const Device& o) {
  if (addressBefore(o.ip, ip)) {
    otherIPs.push_back(ip);
    ip = o.ip;
  }
  fold(o);
}

void Device::fold(const Device& o) {
  otherIPs = unionWithout(otherIPs, {o.ip}, {ip});
  otherIPs = unionWithout(otherIPs, o.otherIPs, {ip});
  std::vector<std::string> own = otherIPs;
  own.push_back(ip);
  listedIPs = unionWithout(listedIPs, o.listedIPs, own);
  if (vendor.empty()) vendor = o.vendor;
  if (model.empty()) model = o.model;
  if (serial.empty()) serial = o.serial;
  if (firmware.empty()) firmware = o.firmware;
  if (hardwareId.empty()) hardwareId = o.hardwareId;
  if (identifiedBy.empty()) identifiedBy = o.identifiedBy;
  if (mac.empty()) mac = o.mac;
  if (macVendor.empty()) macVendor = o.macVendor;
  if (conflict.empty()) conflict = o.conflict;
  if (!conflict.empty()) {
    mac.clear();
    macVendor.clear();
  }
  if (netmask.empty()) netmask = o.netmask;
  if (gateway.empty()) gateway = o.gateway;
  if (!dhcp) dhcp = o.dhcp;
  if (!activated) activated = o.activated;
  addFoundBy(o.foundBy);
}

std::vector<std::string> Device::shownOtherIPs() const {
  std::vector<std::string> listed = listedIPs;
  std::erase_if(listed, [&](const std::string& a) {
    return a == ip || std::find(otherIPs.begin(), otherIPs.end(), a) != otherIPs.end();
  });
  if (listed.empty()) return otherIPs;
  if (otherIPs.empty()) return listed;
  return unionWithout(otherIPs, listed, {ip});
}

void Device::addFoundBy(const std::vector<std::string>& methods) {
  static const std::array<std::string_view, 6> order = {"dnssd", "upnp",  "onvif",
                                                        "sadp",  "dahua", "ping"};
  auto rank = [](const std::string& m) {
    return std::find(order.begin(), order.end(), m) - order.begin();
  };
  for (const auto& m : methods) {
    if (std::find(foundBy.begin(), foundBy.end(), m) == foundBy.end()) foundBy.push_back(m);
  }
  std::stable_sort(foundBy.begin(), foundBy.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
}

std::string Device::describe() const {
  return fmt::format("{{ip:{} otherIPs:[{}] vendor:{} model:{} serial:{}}}", ip,
                     fmt::join(shownOtherIPs(), " "), vendor, model, serial);
}

}  // namespace sitekit::model
