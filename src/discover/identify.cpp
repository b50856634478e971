#include "discover/identify.h"

#include "base/log.h"
#include "net/address.h"

namespace sitekit::discover {

const std::vector<IdentifyStep>& vendorProbes() {
  static const std::vector<IdentifyStep> probes = {};
  return probes;
}

Device processRawDevice(const RawDevice& rd) {
  LOG_DEBUG("Processing raw device: {}", rd.getIP());
  for (IdentifyStep step : vendorProbes()) {
    if (auto d = step(rd)) return std::move(*d);
  }
  return processDefaultDevice(rd);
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

Device processDefaultDevice(const RawDevice& rd) {
  Device d;
  d.ip = rd.getIP();
  if (const auto* up = dynamic_cast<const RawUPnPDevice*>(&rd)) {
    d.vendor = up->desc.Manufacturer;
    d.model = up->desc.ModelName;
    d.serial = up->desc.SerialNumber;
  } else if (const auto* sd = dynamic_cast<const RawDNSSDDevice*>(&rd)) {
    d.model = sd->info.InstanceName;
    Extracted e = extract(sd->info.ipAddrs, notLinkLocal);
    d.otherIPs = std::move(e.others);
    if (!e.match.empty()) d.ip = std::move(e.match);
  }
  return d;
}

}  // namespace sitekit::discover
