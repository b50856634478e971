#include "discover/probes/maker_search.h"

#include <cstring>

#include "base/log.h"

namespace sitekit::discover {
namespace {

StepOutcome cameraRecord(const RawDevice& rd, const char* method) {
  const auto* cam = dynamic_cast<const RawCameraDevice*>(&rd);
  if (cam == nullptr || std::strcmp(cam->method(), method) != 0) return {};
  const CameraAnswer& a = cam->answer;
  Device d;
  d.ip = rd.getIP();
  d.vendor = a.vendor;
  d.model = a.model;
  d.serial = a.serial;
  d.firmware = a.firmware;
  d.mac = a.mac;
  d.netmask = a.netmask;
  d.gateway = a.gateway;
  d.dhcp = a.dhcp;
  d.activated = a.activated;
  LOG_DEBUG("Processed {} device: {}", method, d.describe());
  return d;
}

}  // namespace

StepOutcome beginSadpDevice(const RawDevice& rd) { return cameraRecord(rd, "sadp"); }

StepOutcome beginDahuaDevice(const RawDevice& rd) { return cameraRecord(rd, "dahua"); }

}  // namespace sitekit::discover
