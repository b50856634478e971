#include "discover/identify.h"

#include "base/log.h"
#include "discover/probes/axis.h"
#include "discover/probes/korrindale.h"
#include "discover/probes/vivotek.h"
#include "discover/probes/xovis.h"
#include "net/address.h"

namespace sitekit::discover {

const std::vector<NamedStep>& vendorProbes() {
  static const std::vector<NamedStep> probes = {{"korrindale", processKDDevice},
                                                {"axis", processAxisDevice},
                                                {"vivotek", processVivotekDevice},
                                                {"xovis", processXovisDevice}};
  return probes;
}

Device processRawDevice(const RawDevice& rd) {
  LOG_DEBUG("Processing raw device: {}", rd.getIP());
  for (const NamedStep& p : vendorProbes()) {
    if (auto d = p.step(rd)) {
      d->identifiedBy = p.name;
      return std::move(*d);
    }
  }
  Device d = processDefaultDevice(rd);
  d.identifiedBy = "default";
  return d;
}

std::string queryHost(const RawDevice& rd) { return net::scopedIP(rd.getIP(), rd.getZone()); }

std::optional<std::string_view> manufacturerOf(const RawDevice& rd) {
  if (const auto* up = dynamic_cast<const RawUPnPDevice*>(&rd)) return up->desc.Manufacturer;
  if (const auto* sd = dynamic_cast<const RawDNSSDDevice*>(&rd)) return sd->info.Manufacturer;
  return std::nullopt;
}

bool notLinkLocal(const std::string& ip) { return !net::isLinkLocalUnicast(ip); }

Extracted extract(const std::vector<std::string>& values,
                  const std::function<bool(const std::string&)>& matchFn) {
  Extracted out;
  bool chosen = false;
  for (const auto& v : values) {
    if (!chosen && matchFn(v)) {
      out.match = v;
      chosen = true;
    } else {
      out.others.push_back(v);
    }
  }
  return out;
}

void choosePrimaryIP(Device& d, const std::vector<std::string>& advertised,
                     const std::function<bool(const std::string&)>& matchFn) {
  Extracted e = extract(advertised, matchFn);
  d.otherIPs = std::move(e.others);
  if (!e.match.empty()) d.ip = std::move(e.match);
}

Device processDefaultDevice(const RawDevice& rd) {
  Device d;
  d.ip = rd.getIP();
  if (const auto* up = dynamic_cast<const RawUPnPDevice*>(&rd)) {
    d.vendor = up->desc.Manufacturer;
    d.model = up->desc.ModelName;
    d.serial = up->desc.SerialNumber;
  } else if (const auto* sd = dynamic_cast<const RawDNSSDDevice*>(&rd)) {
    d.model = sd->info.InstanceName;
    choosePrimaryIP(d, sd->info.ipAddrs, notLinkLocal);
  }
  return d;
}

}  // namespace sitekit::discover
