#include "model/device.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

namespace sitekit::model {

std::string Device::getID() const { return serial.empty() ? ip : serial; }

void Device::merge(const Device& o) {
  if (ip.empty()) ip = o.ip;
  if (otherIPs.empty()) otherIPs = o.otherIPs;
  if (vendor.empty()) vendor = o.vendor;
  if (model.empty()) model = o.model;
  if (serial.empty()) serial = o.serial;
  if (identifiedBy.empty()) identifiedBy = o.identifiedBy;
  if (mac.empty()) mac = o.mac;
  if (macVendor.empty()) macVendor = o.macVendor;
  addFoundBy(o.foundBy);
}

void Device::addFoundBy(const std::vector<std::string>& methods) {
  static const std::array<std::string_view, 3> order = {"dnssd", "upnp", "ping"};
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
                     fmt::join(otherIPs, " "), vendor, model, serial);
}

}  // namespace sitekit::model
