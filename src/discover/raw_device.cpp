// The raw devices and the queue of discover/device.h.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "discover/arp_sightings.h"
#include "discover/device.h"

namespace sitekit::discover {

std::string BaseRawDevice::describe() const {
  if (macs.empty()) return fmt::format("{{ip:{}}}", ip);
  return fmt::format("{{ip:{} arp:[{}]}}", ip, fmt::join(macs, " "));
}

std::vector<std::string> BaseRawDevice::arpMacs() const {
  return arpBook ? arpBook->macsOf(ip) : macs;
}

void takeArpAnswers(Device& d, const RawDevice& rd) {
  std::vector<std::string> macs = rd.arpMacs();
  if (macs.size() == 1) {
    if (d.mac.empty()) d.mac = std::move(macs[0]);
    return;
  }
  if (macs.empty()) return;
  d.mac.clear();
  d.macVendor.clear();
  d.conflict.clear();
  for (auto& m : macs) d.conflict.push_back({std::move(m), {}});
}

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

namespace {

const std::vector<std::string>& listedOf(const RawDevice& rd) {
  static const std::vector<std::string> none;
  const auto* b = dynamic_cast<const BaseRawDevice*>(&rd);
  return b != nullptr ? b->listedIPs : none;
}

bool lists(const RawDevice& rd, const std::string& ip) {
  const auto& l = listedOf(rd);
  return std::find(l.begin(), l.end(), ip) != l.end();
}

// Whether rd asks only at other's address: an ONVIF answer whose device
// service lies at another sender of the same identity.
bool asksAt(const RawDevice& rd, const RawDevice& other) {
  const auto* o = dynamic_cast<const RawOnvifDevice*>(&rd);
  return o != nullptr && o->serviceHost == other.getIP() && o->ip != other.getIP();
}

// Whether a and b, which give one identity, are one device by their own
// word: the same sender, or each listing the other's address.
bool sameDevice(const RawDevice& a, const RawDevice& b) {
  return a.getIP() == b.getIP() || (lists(a, b.getIP()) && lists(b, a.getIP()));
}

}  // namespace

std::string RawCameraDevice::describe() const {
  auto flag = [](const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "?"; };
  return fmt::format(
      "{{ip:{} {}:{{vendor:{} model:{} serial:{} firmware:{} mac:{} ipv4:{} netmask:{} "
      "gateway:{} dhcp:{} activated:{}}}}}",
      ip, method_, answer.vendor, answer.model, answer.serial, answer.firmware, answer.mac,
      answer.ipv4, answer.netmask, answer.gateway, flag(answer.dhcp), flag(answer.activated));
}

std::vector<RawDevicePtr> onePerIdentity(std::vector<RawDevicePtr> rds) {
  // An identity is only a claim: one device cannot silence another that
  // gives (or copies) the same identity, unless both say they are one.
  std::vector<RawDevicePtr> out;
  out.reserve(rds.size());
  // A raw device that would only ask another sender of its identity, which
  // that sender's own answer asks already, is dropped: what it learnt would
  // be that host's word, not its own.
  std::vector<bool> drop(rds.size(), false);
  for (std::size_t i = 0; i < rds.size(); ++i) {
    const std::string id = rds[i]->identity();
    for (std::size_t j = 0; j < rds.size() && !id.empty() && !drop[i]; ++j) {
      drop[i] = j != i && rds[j]->identity() == id && asksAt(*rds[i], *rds[j]) &&
                !asksAt(*rds[j], *rds[i]);
    }
  }
  for (std::size_t i = 0; i < rds.size(); ++i) {
    auto& rd = rds[i];
    std::string id = rd->identity();
    auto same = std::find_if(out.begin(), out.end(), [&](const RawDevicePtr& k) {
      return !id.empty() && k->identity() == id && sameDevice(*k, *rd);
    });
    if (drop[i] || same != out.end()) {
      LOG_DEBUG("Skipping {} heard again from {}", id, rd->getIP());
      if (!drop[i] && addressBefore(rd->getIP(), (*same)->getIP())) *same = std::move(rd);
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
