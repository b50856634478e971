#include "discover/device.h"

#include <fmt/format.h>

#include "base/log.h"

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

std::string Device::getID() const { return serial.empty() ? ip : serial; }

void Device::merge(const Device& o) {
  if (ip.empty()) ip = o.ip;
  if (otherIPs.empty()) otherIPs = o.otherIPs;
  if (vendor.empty()) vendor = o.vendor;
  if (model.empty()) model = o.model;
  if (serial.empty()) serial = o.serial;
}

std::string Device::describe() const {
  return fmt::format("{{ip:{} otherIPs:[{}] vendor:{} model:{} serial:{}}}", ip,
                     fmt::join(otherIPs, " "), vendor, model, serial);
}

void offerRawDevice(RawDeviceQueue& q, RawDevicePtr rd) {
  std::string ip = rd->getIP();
  if (!q.tryPush(std::move(rd))) LOG_WARN("Channel full. Ignoring device: {}", ip);
}

}  // namespace sitekit::discover
