// The raw devices and the queue of discover/device.h.
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "discover/device.h"

namespace sitekit::discover {

std::string BaseRawDevice::describe() const { return fmt::format("{{ip:{}}}", ip); }

std::string RawDNSSDDevice::describe() const {
  std::string extra;
  for (const auto& [k, v] : info.ExtraInfo) {
    if (!extra.empty()) extra += ' ';
    extra += fmt::format("{}:{}", k, v);
  }
  return fmt::format(
      "{{ip:{} dnssdDeviceInfo:{{Manufacturer:{} InstanceName:{} HostAndPort:{} ExtraInfo:map[{}] "
      "ipAddrs:[{}]}}}}",
      ip, info.Manufacturer, info.InstanceName, info.HostAndPort, extra,
      fmt::join(info.ipAddrs, " "));
}

std::string RawUPnPDevice::describe() const {
  return fmt::format(
      "{{ip:{} upnpDescDevice:{{FriendlyName:{} Manufacturer:{} ModelName:{} SerialNumber:{} "
      "PresentationURL:{}}}}}",
      ip, desc.FriendlyName, desc.Manufacturer, desc.ModelName, desc.SerialNumber,
      desc.PresentationURL);
}

std::string RawOnvifDevice::describe() const {
  return fmt::format(
      "{{ip:{} onvifProbeMatch:{{endpoint:{} xaddrs:[{}] name:{} hardware:{} manufacturer:{} "
      "location:{} mac:{}}} serviceURL:{} otherIPs:[{}]}}",
      ip, match.endpoint, fmt::join(match.xaddrs, " "), match.name, match.hardware,
      match.manufacturer, match.location, match.mac, serviceURL, fmt::join(listedIPs, " "));
}

std::string RawCameraDevice::describe() const {
  auto flag = [](const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "?"; };
  return fmt::format(
      "{{ip:{} {}:{{vendor:{} model:{} serial:{} firmware:{} mac:{} ipv4:{} netmask:{} "
      "gateway:{} dhcp:{} activated:{}}}}}",
      ip, method_, answer.vendor, answer.model, answer.serial, answer.firmware, answer.mac,
      answer.ipv4, answer.netmask, answer.gateway, flag(answer.dhcp), flag(answer.activated));
}

std::vector<RawDevicePtr> onePerIdentity(std::vector<RawDevicePtr> rds) {
  // An identity is only a claim: keyed with the sender, one device cannot
  // silence another that gives (or copies) the same identity.
  std::set<std::pair<std::string, std::string>> seen;  // identity, sender
  std::vector<RawDevicePtr> out;
  out.reserve(rds.size());
  for (auto& rd : rds) {
    std::string id = rd->identity();
    if (!id.empty() && !seen.emplace(id, rd->getIP()).second) {
      LOG_DEBUG("Skipping {} heard again from {}", id, rd->getIP());
      continue;
    }
    out.push_back(std::move(rd));
  }
  return out;
}

void offerRawDevice(RawDeviceQueue& q, RawDevicePtr rd) {
  std::string ip = rd->getIP();
  if (!q.tryPush(std::move(rd))) LOG_WARN("Channel full. Ignoring device: {}", ip);
}

}  // namespace sitekit::discover
