#include "discover/probes/korrindale.h"

#include "base/log.h"
#include "discover/identify.h"

namespace sitekit::discover {
namespace {

constexpr std::string_view kManufacturer = "Korrindale";

std::string entry(const std::map<std::string, std::string>& txt, const std::string& name) {
  auto it = txt.find(name);
  return it == txt.end() ? std::string() : it->second;
}

}  // namespace

bool isKDDevice(const RawDevice& rd) {
  return manufacturerOf(rd) == kManufacturer;
}

StepOutcome beginKDDevice(const RawDevice& rd) {
  if (!isKDDevice(rd)) return {};
  LOG_DEBUG("Processing KD device: {}", rd.describe());
  Device d;
  d.ip = rd.getIP();
  d.vendor = kManufacturer;
  if (const auto* up = dynamic_cast<const RawUPnPDevice*>(&rd)) {
    d.model = up->desc.ModelName;
    d.serial = up->desc.SerialNumber;
  } else if (const auto* sd = dynamic_cast<const RawDNSSDDevice*>(&rd)) {
    d.model = entry(sd->info.ExtraInfo, "model");
    d.serial = entry(sd->info.ExtraInfo, "serial");
    d.listedIPs = sd->listedIPs;
  }
  LOG_DEBUG("Processed KD device: {}", d.describe());
  return d;
}

std::optional<Device> processKDDevice(const RawDevice& rd) { return runStep(beginKDDevice, rd); }

}  // namespace sitekit::discover
