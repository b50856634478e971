#include "discover/probes/xovis.h"

#include <array>

#include "base/log.h"
#include "discover/identify.h"
#include "discover/query.h"
#include "net/xml_fields.h"

namespace sitekit::discover {

Result<XovisInfo> parseXovisInfo(std::string_view doc) {
  static constexpr std::array<std::string_view, 2> fields = {"serial-number", "device-type"};
  auto decoded = net::decodeXmlFields(doc, {}, fields);
  if (!decoded) return decoded.error();
  XovisInfo info;
  info.Serial = (*decoded)["serial-number"];
  info.Model = (*decoded)["device-type"];
  return info;
}

namespace {

// The sensor's information document decides.
std::optional<Device> readInfo(Device d, const Result<std::string>& body) {
  if (!body) {
    LOG_WARN("Error querying device {}: {}", d.ip, body.error().text());
    return std::nullopt;
  }
  LOG_INFO("Reading Xovis response {}", d.ip);
  LOG_INFO("Parsing Xovis response {}: {}", d.ip, *body);
  Result<XovisInfo> info = parseXovisInfo(*body);
  if (!info) {
    LOG_WARN("Error parsing Xovis response {}: {}", d.ip, info.error().text());
    return std::nullopt;
  }
  if (info->Model.empty() || info->Serial.empty()) {
    LOG_WARN("Error parsing Xovis response {}: model or serial was empty", d.ip);
    return std::nullopt;
  }
  LOG_INFO("Parsed Xovis response {}: {{{} {}}}", d.ip, info->Serial, info->Model);
  d.model = std::move(info->Model);
  d.serial = std::move(info->Serial);
  LOG_DEBUG("Processed Xovis device: {}", d.describe());
  return d;
}

}  // namespace

StepOutcome beginXovisDevice(const RawDevice& rd) {
  LOG_DEBUG("Processing possible Xovis device: {}", rd.describe());
  Device d;
  d.ip = rd.getIP();
  d.vendor = "Xovis";
  return askOnce({queryHost(rd), "api/info", {}, "", ""},
                 [d = std::move(d)](Result<std::string> body) { return readInfo(d, body); });
}

std::optional<Device> processXovisDevice(const RawDevice& rd) {
  return runStep(beginXovisDevice, rd);
}

}  // namespace sitekit::discover
