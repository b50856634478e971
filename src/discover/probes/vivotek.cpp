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

void askCamera(const RawDevice& rd, Device& d) {
  QueryParams qp = {{std::string(kModelParam), {""}}, {std::string(kSerialParam), {""}}};
  Result<std::string> body = queryDevice(queryHost(rd), "cgi-bin/anonymous/getparam.cgi", qp, "", "");
  if (!body) {
    LOG_WARN("Error querying device {}: {}", rd.getIP(), body.error().text());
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

}  // namespace

bool isVivotekDevice(const RawDevice& rd) {
  const auto* up = dynamic_cast<const RawUPnPDevice*>(&rd);
  return up != nullptr && up->desc.Manufacturer.find("VIVOTEK") != std::string::npos;
}

std::optional<Device> processVivotekDevice(const RawDevice& rd) {
  if (!isVivotekDevice(rd)) return std::nullopt;
  const auto& up = dynamic_cast<const RawUPnPDevice&>(rd);
  LOG_DEBUG("Processing Vivotek device: {}", rd.describe());
  Device d;
  d.ip = rd.getIP();
  d.vendor = "Vivotek";
  d.model = up.desc.ModelName;
  d.serial = up.desc.SerialNumber;
  if (d.model.empty() || d.serial.empty()) askCamera(rd, d);
  LOG_DEBUG("Processed Vivotek device: {}", d.describe());
  return d;
}

}  // namespace sitekit::discover
