#include "discover/probes/axis.h"

#include <re2/re2.h>

#include "base/log.h"
#include "base/settings.h"
#include "discover/identify.h"
#include "discover/query.h"
#include "net/address.h"

namespace sitekit::discover {
namespace {

constexpr std::string_view kManufacturer = "AXIS";
constexpr std::string_view kModelPrefix = "AXIS ";
constexpr std::string_view kModelParam = "root.Brand.ProdShortName";
constexpr std::string_view kSerialParam = "root.Properties.System.SerialNumber";
// The factory default address of Axis cameras: never the primary address
// while the camera advertises another.

// The instance name "AXIS <model> - <serial>". Anchored at the start only;
// Latin-1 so that any bytes a name holds can match.
const RE2& axisDNSSDPTRRE() {
  static const RE2* re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"(^AXIS\s+(.+)\s+-\s+([^\s]+))", o);
  }();
  return *re;
}

std::string withoutBrand(std::string_view model) {
  if (model.starts_with(kModelPrefix)) model.remove_prefix(kModelPrefix.size());
  return std::string(model);
}

// The camera's parameter list, for model and serial.
Question paramsQuestion(const RawDevice& rd) {
  const Settings& s = settings();
  QueryParams qp = {{"action", {"list"}},
                    {"group", {fmt::format("{},{}", kModelParam, kSerialParam)}}};
  return {queryHost(rd), "axis-cgi/param.cgi", std::move(qp), s.axisUser, s.axisPassword};
}

// Fills model and serial from the answer; a name it holds replaces what the
// discovery record gave.
void applyAnswer(const std::string& ip, const Result<std::string>& body, Device& d) {
  if (!body) {
    LOG_WARN("Error querying device {}: {}", ip, body.error().text());
    return;
  }
  for (const auto& [name, value] : parseNV(*body)) {
    if (name == kModelParam) {
      d.model = withoutBrand(value);
    } else if (name == kSerialParam) {
      d.serial = value;
    }
  }
}

Device processed(Device d) {
  LOG_DEBUG("Processed Axis device: {}", d.describe());
  return d;
}

}  // namespace

bool isAxisDevice(const RawDevice& rd) {
  return manufacturerOf(rd) == kManufacturer;
}

StepOutcome beginAxisDevice(const RawDevice& rd) {
  if (!isAxisDevice(rd)) return {};
  LOG_DEBUG("Processing Axis device: {}", rd.describe());
  Device d;
  d.ip = rd.getIP();
  d.vendor = "Axis";
  if (const auto* up = dynamic_cast<const RawUPnPDevice*>(&rd)) {
    d.model = withoutBrand(up->desc.ModelName);
    d.serial = up->desc.SerialNumber;
  } else if (const auto* sd = dynamic_cast<const RawDNSSDDevice*>(&rd)) {
    RE2::PartialMatch(sd->info.InstanceName, axisDNSSDPTRRE(), &d.model, &d.serial);
    d.listedIPs = sd->listedIPs;
  }
  if (!d.model.empty() && !d.serial.empty()) return processed(std::move(d));
  return askOnce(paramsQuestion(rd),
                 [ip = rd.getIP(), d = std::move(d)](Result<std::string> body) mutable {
                   applyAnswer(ip, body, d);
                   return std::optional<Device>(processed(std::move(d)));
                 });
}

std::optional<Device> processAxisDevice(const RawDevice& rd) {
  return runStep(beginAxisDevice, rd);
}

}  // namespace sitekit::discover
