#include "discover/probes/vivotek.h"

#include "base/log.h"
#include "discover/identify.h"
#include "discover/query.h"

namespace sitekit::discover {
namespace {

constexpr std::string_view kModelParam = "system_info_modelname";
constexpr std::string_view kSerialParam = "system_info_serialnumber";

// The camera quotes its values: 'IP8131W'.
std::string unquoted(std::string_view v) {
  std::size_t first = v.find_first_not_of('\'');
  if (first == std::string_view::npos) return {};
  std::size_t last = v.find_last_not_of('\'');
  return std::string(v.substr(first, last - first + 1));
}

void applyAnswer(const std::string& ip, const Result<std::string>& body, Device& d) {
  if (!body) {
    LOG_WARN("Error querying device {}: {}", ip, body.error().text());
    return;
  }
  for (const auto& [name, value] : parseNV(*body)) {
    if (name == kModelParam) {
      d.model = unquoted(value);
    } else if (name == kSerialParam) {
      d.serial = unquoted(value);
    }
  }
}

Device processed(Device d) {
  LOG_DEBUG("Processed Vivotek device: {}", d.describe());
  return d;
}

}  // namespace

bool isVivotekDevice(const RawDevice& rd) {
  const auto* up = dynamic_cast<const RawUPnPDevice*>(&rd);
  return up != nullptr && up->desc.Manufacturer.find("VIVOTEK") != std::string::npos;
}

StepOutcome beginVivotekDevice(const RawDevice& rd) {
  if (!isVivotekDevice(rd)) return {};
  const auto& up = dynamic_cast<const RawUPnPDevice&>(rd);
  LOG_DEBUG("Processing Vivotek device: {}", rd.describe());
  Device d;
  d.ip = rd.getIP();
  d.vendor = "Vivotek";
  d.model = up.desc.ModelName;
  d.serial = up.desc.SerialNumber;
  if (!d.model.empty() && !d.serial.empty()) return processed(std::move(d));
  QueryParams qp = {{std::string(kModelParam), {""}}, {std::string(kSerialParam), {""}}};
  return askOnce({queryHost(rd), "cgi-bin/anonymous/getparam.cgi", std::move(qp), "", ""},
                 [ip = rd.getIP(), d = std::move(d)](Result<std::string> body) mutable {
                   applyAnswer(ip, body, d);
                   return std::optional<Device>(processed(std::move(d)));
                 });
}

std::optional<Device> processVivotekDevice(const RawDevice& rd) {
  return runStep(beginVivotekDevice, rd);
}

}  // namespace sitekit::discover
