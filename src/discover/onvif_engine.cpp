#include "discover/onvif_engine.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "discover/camera_fields.h"
#include "discover/soap_names.h"
#include "net/address.h"
#include "net/http_url.h"
#include "net/on_network.h"
#include "net/random.h"
#include "net/xml_tree.h"

namespace sitekit::discover {

const UdpAddr wsdMCastAddrV4{"239.255.255.250", 3702, ""};
const UdpAddr wsdMCastAddrV6{"ff02::c", 3702, ""};

namespace {

using xmlns::soap11;
using xmlns::soap12;
using xmlns::wsa;
using xmlns::wsa10;
using xmlns::wsd;
constexpr std::string_view kScopePrefix = "onvif://www.onvif.org/";

// What one ProbeMatch may hold: longer texts are cut (scope values) or make
// the match unusable (the endpoint); later XAddrs are not looked at.
constexpr std::size_t kMaxText = 256;
constexpr std::size_t kMaxXAddrs = 16;
constexpr std::size_t kMaxPath = 512;

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !blank(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 percent-decoding; a "%" not followed by two hex digits stays.
std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi = 0;
    int lo = 0;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hexValue(s[i + 1])) >= 0 &&
        (lo = hexValue(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void readScope(std::string_view uri, OnvifProbeMatch& m) {
  if (uri.size() < kScopePrefix.size() ||
      !equalsNoCase(uri.substr(0, kScopePrefix.size()), kScopePrefix)) {
    return;
  }
  std::string_view rest = uri.substr(kScopePrefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return;
  std::string kind = lowerAscii(rest.substr(0, slash));
  std::string value = std::string(utf8Prefix(percentDecoded(rest.substr(slash + 1)), kMaxText));
  std::string* field = nullptr;
  if (kind == "name") {
    field = &m.name;
  } else if (kind == "hardware") {
    field = &m.hardware;
  } else if (kind == "manufacturer") {
    field = &m.manufacturer;
  } else if (kind == "location") {
    field = &m.location;
  } else if (kind == "mac") {
    if (m.mac.empty()) m.mac = macFromText(value);
    return;
  }
  if (field != nullptr && field->empty()) *field = std::move(value);
}

// Whether the Types of a ProbeMatch name an ONVIF device, each QName
// expanded where it stands.
bool namesOnvifType(const net::XmlElement& types) {
  for (std::string_view w : words(types.text)) {
    auto q = types.expand(w);
    if (!q) continue;
    if ((q->ns == xmlns::onvifNetwork && q->local == "NetworkVideoTransmitter") ||
        (q->ns == xmlns::onvifDevice && q->local == "Device")) {
      return true;
    }
  }
  return false;
}

// The children that a ProbeMatch, a Hello and a Bye share (WS-Discovery
// 2005/04 §4): EndpointReference, Types, Scopes, XAddrs. Types must name an
// ONVIF device; where they may be left out (a Bye), only when given.
Result<OnvifProbeMatch> readProbeMatch(const net::XmlElement& pm, bool typesOptional = false) {
  const net::XmlElement* types = pm.child({wsd, "Types"});
  if (types == nullptr ? !typesOptional : !namesOnvifType(*types)) {
    return makeError("not an ONVIF device");
  }
  const net::XmlElement* epr = pm.child({wsa, "EndpointReference"});
  if (epr == nullptr) epr = pm.child({wsa10, "EndpointReference"});
  const net::XmlElement* address = nullptr;
  if (epr != nullptr) {
    address = epr->child({wsa, "Address"});
    if (address == nullptr) address = epr->child({wsa10, "Address"});
  }
  if (address == nullptr) return makeError("ProbeMatch without an endpoint address");
  std::vector<std::string_view> id = words(address->text);
  if (id.size() != 1 || id[0].size() > kMaxText) {
    return makeError("ProbeMatch with an unusable endpoint address");
  }
  OnvifProbeMatch m;
  m.endpoint = std::string(id[0]);
  if (const auto* scopes = pm.child({wsd, "Scopes"})) {
    for (std::string_view s : words(scopes->text)) readScope(s, m);
  }
  if (const auto* xaddrs = pm.child({wsd, "XAddrs"})) {
    for (std::string_view x : words(xaddrs->text)) {
      if (m.xaddrs.size() == kMaxXAddrs) break;
      m.xaddrs.emplace_back(x);
    }
  }
  return m;
}

// The Body of a SOAP 1.2 or 1.1 envelope.
Result<const net::XmlElement*> soapBody(const net::XmlElement& root) {
  std::string_view soap = root.ns;
  if ((soap != soap12 && soap != soap11) || root.local != "Envelope") {
    return makeError("not a SOAP envelope");
  }
  const net::XmlElement* body = root.child({soap, "Body"});
  if (body == nullptr) return makeError("SOAP envelope without a Body");
  return body;
}

// An XAddr as identification could ask it: an http URL at an address,
// its path not too long.
using XAddr = net::HttpAddressUrl;
std::optional<XAddr> parseXAddr(std::string_view x) {
  auto a = net::parseHttpAddressUrl(x);
  if (!a || a->path.size() > kMaxPath) return std::nullopt;
  return a;
}

// An address that belongs to the device as we reach it: not loopback, not
// unspecified, not multicast.
bool deviceAddress(const std::string& ip) {
  auto a = net::parseIP16(ip);
  if (!a) return false;
  static constexpr net::IP16 kAny6{};
  static constexpr net::IP16 kLoop6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (*a == kAny6 || *a == kLoop6 || (*a)[0] == 0xff) return false;
  if (net::isIPv4(ip)) {
    std::uint8_t first = (*a)[12];
    return first != 0 && first != 127 && (first < 224 || first > 239);
  }
  return true;
}


}  // namespace

std::string buildProbe(std::string_view typeNS, std::string_view typeName,
                       std::string_view messageID) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<s:Envelope xmlns:s="{}" xmlns:a="{}" xmlns:d="{}" xmlns:t="{}">)"
      R"(<s:Header>)"
      R"(<a:Action s:mustUnderstand="1">{}/Probe</a:Action>)"
      R"(<a:MessageID>{}</a:MessageID>)"
      R"(<a:ReplyTo><a:Address>{}/role/anonymous</a:Address></a:ReplyTo>)"
      R"(<a:To s:mustUnderstand="1">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>)"
      R"(</s:Header>)"
      R"(<s:Body><d:Probe><d:Types>t:{}</d:Types></d:Probe></s:Body>)"
      R"(</s:Envelope>)",
      soap12, wsa, wsd, typeNS, wsd, messageID, wsa, typeName);
}

Result<std::string> randomUrnUuid() {
  std::array<std::uint8_t, 16> b{};
  SITEKIT_TRY(net::secureRandom(b));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  std::string hex;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return "urn:uuid:" + hex;
}

Result<OnvifProbeMatch> decodeProbeMatches(std::string_view doc) {
  auto root = net::parseXmlTree(doc);
  SITEKIT_TRY(root);
  auto body = soapBody(*root);
  SITEKIT_TRY(body);
  const net::XmlElement* matches = (*body)->child({wsd, "ProbeMatches"});
  if (matches == nullptr) return makeError("not a ProbeMatches message");
  std::optional<Error> first;
  for (const net::XmlElement* pm : matches->childrenNamed({wsd, "ProbeMatch"})) {
    auto m = readProbeMatch(*pm);
    if (m) return m;
    if (!first) first = m.error();
  }
  return first ? *first : Error("ProbeMatches without a ProbeMatch");
}

Result<WsdNotice> decodeHelloBye(std::string_view doc) {
  auto root = net::parseXmlTree(doc);
  SITEKIT_TRY(root);
  auto body = soapBody(*root);
  SITEKIT_TRY(body);
  WsdNotice n;
  const net::XmlElement* el = (*body)->child({wsd, "Hello"});
  if (el == nullptr) {
    el = (*body)->child({wsd, "Bye"});
    n.bye = true;
  }
  if (el == nullptr) return makeError("neither a Hello nor a Bye");
  auto m = readProbeMatch(*el, n.bye);
  SITEKIT_TRY(m);
  n.match = std::move(*m);
  return n;
}

ServiceChoice chooseService(const std::vector<std::string>& xaddrs, const Sender& from,
                            const SearchedNetworks& nets) {
  const std::string& sender = from.ip;
  // A link-local XAddr without a zone names the link the answer came over.
  auto onItsNetwork = [&](const std::string& host) {
    return nets.holds(host, from.via.name, from.via);
  };
  ServiceChoice out;
  std::vector<XAddr> fit;
  for (const auto& x : xaddrs) {
    auto a = parseXAddr(x);
    if (!a) {
      LOG_DEBUG("Ignoring XAddr {}", terminalSafe(x));
      continue;
    }
    if (!deviceAddress(a->host)) continue;
    if (a->host != sender && !onItsNetwork(a->host)) {
      LOG_DEBUG("Ignoring XAddr {} off the network of {}", terminalSafe(x), from.via.name);
      continue;
    }
    if (a->host != sender &&
        std::find(out.otherIPs.begin(), out.otherIPs.end(), a->host) == out.otherIPs.end()) {
      out.otherIPs.push_back(a->host);
    }
    fit.push_back(std::move(*a));
  }
  auto pick =
      std::find_if(fit.begin(), fit.end(), [&](const XAddr& a) { return a.host == sender; });
  if (pick == fit.end()) {
    pick = std::find_if(fit.begin(), fit.end(), [&](const XAddr& a) {
      return net::isIPv4(a.host) && !net::isLinkLocalUnicast(a.host);
    });
  }
  std::sort(out.otherIPs.begin(), out.otherIPs.end(), addressBefore);
  if (pick != fit.end()) {
    std::string host = pick->host == sender ? net::scopedIP(pick->host, from.zone) : pick->host;
    out.url = fmt::format("http://{}:{}{}", net::urlHost(host), pick->port, pick->path);
    out.host = pick->host;
  }
  return out;
}

Result<std::vector<std::vector<std::uint8_t>>> OnvifUDPEngine::createSearchRequests() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (auto [ns, type] :
       {std::pair{xmlns::onvifNetwork, std::string_view("NetworkVideoTransmitter")},
        std::pair{xmlns::onvifDevice, std::string_view("Device")}}) {
    auto id = randomUrnUuid();
    SITEKIT_TRY(id);
    std::string probe = buildProbe(ns, type, *id);
    out.emplace_back(probe.begin(), probe.end());
  }
  return out;
}

Result<RawDevicePtr> OnvifUDPEngine::processResponse(const Sender& from,
                                                     std::span<const std::uint8_t> data) const {
  std::string_view doc(reinterpret_cast<const char*>(data.data()), data.size());
  auto m = decodeProbeMatches(doc);
  SITEKIT_TRY(m);
  return deviceFrom(from, std::move(*m));
}

RawDevicePtr OnvifUDPEngine::deviceFrom(const Sender& from, OnvifProbeMatch m) const {
  ServiceChoice c = chooseService(m.xaddrs, from, nets_);
  // A device set to another network than the one its answer came over is
  // known by its answer alone: not even its own address is asked.
  if (!c.url.empty() && !nets_.all.empty() && !nets_.holds(from.ip, from.zone, from.via)) {
    LOG_INFO("ONVIF device {} is not on the network of {}: asked nothing", from.ip, from.via.name);
    c.url.clear();
  }
  auto rd = std::make_unique<RawOnvifDevice>(from, std::move(m));
  rd->serviceURL = std::move(c.url);
  rd->serviceHost = std::move(c.host);
  rd->listedIPs = std::move(c.otherIPs);
  LOG_DEBUG("ONVIF device: {}", rd->describe());
  return RawDevicePtr(std::move(rd));
}

}  // namespace sitekit::discover
