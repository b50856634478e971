#include "discover/dahua_engine.h"

#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "discover/camera_fields.h"

namespace sitekit::discover {

const UdpAddr dahuaMCastAddr{"239.255.255.251", 37810, ""};
const UdpAddr dahuaBroadcastAddr{"255.255.255.255", 37810, ""};

namespace {

// The DHIP header: its own length (32, little-endian), "DHIP", a session
// and a request id, the body's length, a word of zero, the body's length
// again and a word of zero.
constexpr std::size_t kDhipHeader = 32;
constexpr std::string_view kDhipMagic = "DHIP";
constexpr std::string_view kSearchBody =
    R"({"method":"DHDiscover.search","params":{"mac":"","uni":1}})"
    "\n";
// A device record is three objects deep; anything deeper is refused.
constexpr std::size_t kMaxJsonDepth = 8;

void putLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t le32At(std::span<const std::uint8_t> d, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{d[at + i]} << (8 * i);
  return v;
}

// Reads a JSON document without building it: the scalar values at each
// path of object keys ("params/deviceInfo/SerialNo"), the first of each,
// as text ("true", "12", the string's own). Values inside arrays are not
// kept; nesting deeper than kMaxJsonDepth ends the read.
class ScalarPaths : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::map<std::string, std::string> values;
  std::string error;

  bool null() override { return true; }
  bool boolean(bool v) override { return keep(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return keep(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return keep(std::to_string(v)); }
  bool number_float(number_float_t /*v*/, const string_t& s) override { return keep(s); }
  bool string(string_t& v) override { return keep(v); }
  bool binary(binary_t& /*v*/) override { return true; }
  bool start_object(std::size_t /*n*/) override { return enter(""); }
  bool key(string_t& k) override {
    path_.back() = k;
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t /*n*/) override { return enter("[]"); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t at, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*e*/) override {
    error = "malformed JSON at byte " + std::to_string(at);
    return false;
  }

 private:
  bool enter(const char* step) {
    if (path_.size() == kMaxJsonDepth) {
      error = "JSON nested too deeply";
      return false;
    }
    path_.emplace_back(step);
    return true;
  }
  bool leave() {
    path_.pop_back();
    return true;
  }
  bool keep(std::string v) {
    std::string at;
    for (const auto& step : path_) {
      if (step == "[]") return true;
      if (!at.empty()) at += '/';
      at += step;
    }
    values.emplace(std::move(at), std::move(v));
    return true;
  }

  std::vector<std::string> path_;
};

}  // namespace

std::vector<std::uint8_t> buildDahuaSearch() {
  // Header and body sized at once: GCC 12 at -O2 warns falsely
  // (-Warray-bounds) about a vector growing by insert here.
  std::vector<std::uint8_t> out(kDhipHeader + kSearchBody.size(), 0);
  out[0] = static_cast<std::uint8_t>(kDhipHeader);
  for (std::size_t i = 0; i < kDhipMagic.size(); ++i) {
    out[4 + i] = static_cast<std::uint8_t>(kDhipMagic[i]);
  }
  putLe32(out, 16, static_cast<std::uint32_t>(kSearchBody.size()));
  putLe32(out, 24, static_cast<std::uint32_t>(kSearchBody.size()));
  std::memcpy(out.data() + kDhipHeader, kSearchBody.data(), kSearchBody.size());
  return out;
}

Result<CameraAnswer> decodeDahuaAnswer(std::span<const std::uint8_t> data) {
  if (data.size() < kDhipHeader || le32At(data, 0) != kDhipHeader ||
      std::string_view(reinterpret_cast<const char*>(data.data()) + 4, 4) != kDhipMagic) {
    return makeError("not a DHIP datagram");
  }
  std::uint32_t length = le32At(data, 16);
  if (length > data.size() - kDhipHeader) return makeError("DHIP body cut short");
  std::string_view body(reinterpret_cast<const char*>(data.data()) + kDhipHeader, length);
  while (!body.empty() && body.back() == '\0') body.remove_suffix(1);
  ScalarPaths read;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(body.begin(), body.end(), &read);
  } catch (const std::exception& e) {
    return makeError("malformed JSON: {}", e.what());
  }
  if (!ok) return makeError("{}", read.error.empty() ? "malformed JSON" : read.error);
  auto field = [&](const char* path) {
    auto it = read.values.find(path);
    return it == read.values.end() ? std::string() : answerText(it->second);
  };
  if (field("method") != "client.notifyDevInfo") return makeError("not a device record");
  CameraAnswer a;
  a.vendor = "Dahua";
  a.mac = macFromText(field("mac"));
  if (a.mac.empty()) a.mac = macFromText(field("params/deviceInfo/MAC"));
  a.ipv4 = ipv4FromText(field("params/deviceInfo/IPv4Address/IPAddress"));
  if (a.mac.empty() || a.ipv4.empty()) return makeError("a device record without a MAC or an address");
  a.model = field("params/deviceInfo/DeviceType");
  a.serial = field("params/deviceInfo/SerialNo");
  a.firmware = field("params/deviceInfo/Version");
  a.netmask = netmaskFromText(field("params/deviceInfo/IPv4Address/SubnetMask"));
  a.gateway = ipv4FromText(field("params/deviceInfo/IPv4Address/DefaultGateway"));
  a.dhcp = flagFromText(field("params/deviceInfo/IPv4Address/DhcpEnable"));
  // The initialisation state in its two low bits: 1 not yet initialised,
  // 2 initialised; 0 (a device that predates it) says nothing.
  std::string init = field("params/deviceInfo/Init");
  if (!init.empty() && init.size() <= 10 && init.find_first_not_of("0123456789") == std::string::npos) {
    unsigned long state = std::stoul(init) & 3U;
    if (state == 1) a.activated = false;
    if (state == 2) a.activated = true;
  }
  return a;
}

Result<std::vector<std::vector<std::uint8_t>>> DahuaUDPEngine::createSearchRequests() const {
  return std::vector<std::vector<std::uint8_t>>{buildDahuaSearch()};
}

Result<RawDevicePtr> DahuaUDPEngine::processResponse(const Sender& from,
                                                    std::span<const std::uint8_t> data) const {
  auto a = decodeDahuaAnswer(data);
  SITEKIT_TRY(a);
  if (a->ipv4 != from.ip) LOG_DEBUG("Dahua answer from {} says its address is {}", from.ip, a->ipv4);
  auto rd = std::make_unique<RawCameraDevice>("dahua", from, std::move(*a));
  LOG_DEBUG("Dahua device: {}", rd->describe());
  return RawDevicePtr(std::move(rd));
}

}  // namespace sitekit::discover
