// The raw devices and the queue of discover/device.h.
#include <map>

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
      match.manufacturer, match.location, match.mac, serviceURL, fmt::join(otherIPs, " "));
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
  std::map<std::string, std::size_t> best;  // identity -> index in rds
  std::vector<std::string> ids;
  ids.reserve(rds.size());
  for (std::size_t i = 0; i < rds.size(); ++i) {
    ids.push_back(rds[i]->identity());
    if (ids[i].empty()) continue;
    auto [it, fresh] = best.emplace(ids[i], i);
    if (!fresh && addressBefore(rds[i]->getIP(), rds[it->second]->getIP())) it->second = i;
  }
  std::vector<RawDevicePtr> out;
  out.reserve(rds.size());
  for (std::size_t i = 0; i < rds.size(); ++i) {
    if (!ids[i].empty() && best.at(ids[i]) != i) {
      LOG_DEBUG("Skipping {} heard again from {}", ids[i], rds[i]->getIP());
      continue;
    }
    out.push_back(std::move(rds[i]));
  }
  return out;
}

void offerRawDevice(RawDeviceQueue& q, RawDevicePtr rd) {
  std::string ip = rd->getIP();
  if (!q.tryPush(std::move(rd))) LOG_WARN("Channel full. Ignoring device: {}", ip);
}

}  // namespace sitekit::discover
