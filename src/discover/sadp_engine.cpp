#include "discover/sadp_engine.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "discover/camera_fields.h"
#include "discover/onvif_engine.h"
#include "net/xml_tree.h"

namespace sitekit::discover {

const UdpAddr sadpMCastAddr{"239.255.255.250", 37020, ""};

namespace {

// A ProbeMatch is a flat list of some fifty fields.
constexpr net::XmlLimits kSadpLimits{256, 8};

std::string sadpField(const net::XmlElement& root, std::string_view name) {
  const net::XmlElement* e = root.child({"", name});
  return e == nullptr ? std::string() : answerText(e->text);
}

}  // namespace

std::string buildSadpProbe(std::string_view uuid) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<Probe><Uuid>{}</Uuid><Types>inquiry</Types></Probe>",
      uuid);
}

Result<std::string> randomSadpUuid() {
  auto urn = randomUrnUuid();
  SITEKIT_TRY(urn);
  std::string id = urn->substr(std::string_view("urn:uuid:").size());
  for (char& c : id) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return id;
}

Result<CameraAnswer> decodeSadpAnswer(std::string_view doc, std::string_view uuid) {
  auto root = net::parseXmlTree(doc, kSadpLimits);
  SITEKIT_TRY(root);
  if (!root->ns.empty() || root->local != "ProbeMatch") return makeError("not a ProbeMatch");
  if (!equalsNoCase(sadpField(*root, "Uuid"), uuid)) {
    return makeError("a ProbeMatch for another search");
  }
  if (sadpField(*root, "Types") != "inquiry") return makeError("a ProbeMatch of another type");
  CameraAnswer a;
  a.vendor = "Hikvision";
  a.mac = macFromText(sadpField(*root, "MAC"));
  a.ipv4 = ipv4FromText(sadpField(*root, "IPv4Address"));
  if (a.mac.empty() || a.ipv4.empty()) return makeError("a ProbeMatch without a MAC or an address");
  a.model = sadpField(*root, "DeviceDescription");
  a.serial = sadpField(*root, "DeviceSN");
  std::string software = sadpField(*root, "SoftwareVersion");
  std::string dsp = sadpField(*root, "DSPVersion");
  a.firmware = dsp.empty() || software.empty() ? software : fmt::format("{} (DSP {})", software, dsp);
  a.netmask = netmaskFromText(sadpField(*root, "IPv4SubnetMask"));
  a.gateway = ipv4FromText(sadpField(*root, "IPv4Gateway"));
  a.dhcp = flagFromText(sadpField(*root, "DHCP"));
  a.activated = flagFromText(sadpField(*root, "Activated"));
  return a;
}

Result<std::vector<std::vector<std::uint8_t>>> SadpUDPEngine::createSearchRequests() const {
  std::string probe = buildSadpProbe(uuid_);
  return std::vector<std::vector<std::uint8_t>>{{probe.begin(), probe.end()}};
}

Result<RawDevicePtr> SadpUDPEngine::processResponse(const Sender& from,
                                                    std::span<const std::uint8_t> data) const {
  std::string_view doc(reinterpret_cast<const char*>(data.data()), data.size());
  auto a = decodeSadpAnswer(doc, uuid_);
  SITEKIT_TRY(a);
  if (a->ipv4 != from.ip) {
    LOG_DEBUG("SADP answer from {} says its address is {}", from.ip, a->ipv4);
  }
  auto rd = std::make_unique<RawCameraDevice>("sadp", from, std::move(*a));
  LOG_DEBUG("SADP device: {}", rd->describe());
  return RawDevicePtr(std::move(rd));
}

}  // namespace sitekit::discover
