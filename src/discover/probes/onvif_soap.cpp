#include "discover/probes/onvif_soap.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "discover/soap_names.h"
#include "net/random.h"
#include "net/xml_tree.h"

namespace sitekit::discover {
namespace {

using net::XmlElement;

using xmlns::onvifDevice;
using xmlns::soap11;
using xmlns::soap12;
constexpr std::string_view kSecext =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr std::string_view kUtility =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr std::string_view kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordDigest";
constexpr std::string_view kBase64Binary =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"
    "#Base64Binary";
constexpr std::size_t kNonceBytes = 16;

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Text for element content (the user name: any bytes the setting holds).
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string isoUtc(std::chrono::sys_seconds t) {
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The Body of a SOAP 1.2 or 1.1 envelope; null for any other document.
const XmlElement* soapBody(const XmlElement& root) {
  for (std::string_view ns : {soap12, soap11}) {
    if (root.is({ns, "Envelope"})) return root.child({ns, "Body"});
  }
  return nullptr;
}

// The fault's reason, as the log shows it.
std::string faultReason(const XmlElement& fault) {
  const XmlElement* reason = fault.find({{soap12, "Reason"}, {soap12, "Text"}});
  if (reason == nullptr) reason = fault.child({"", "faultstring"});  // SOAP 1.1
  std::string_view text = reason != nullptr ? trimmed(reason->text) : "";
  return std::string(utf8Prefix(text, kOnvifFieldLimit));
}

// The device service's element name inside the Body of doc, whose tree is
// kept in tree; an error for a fault or any other document.
Result<const XmlElement*> response(std::string_view doc, std::string_view name, XmlElement& tree) {
  Result<XmlElement> parsed = net::parseXmlTree(doc);
  if (!parsed) return parsed.error();
  tree = std::move(*parsed);
  const XmlElement* body = soapBody(tree);
  if (body == nullptr) return makeError("not a SOAP envelope");
  if (const XmlElement* r = body->child({onvifDevice, name})) return r;
  if (const XmlElement* fault = body->child({tree.ns, "Fault"})) {
    return makeError("SOAP fault \"{}\"", faultReason(*fault));
  }
  return makeError("no {} in the SOAP body", name);
}

// A number of at most 4 digits from lo to hi in the child {xmlns::onvifSchema, name}.
std::optional<int> number(const XmlElement* parent, std::string_view name, int lo, int hi) {
  const XmlElement* e = parent != nullptr ? parent->child({xmlns::onvifSchema, name}) : nullptr;
  if (e == nullptr) return std::nullopt;
  std::string_view s = trimmed(e->text);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || s.size() > 4 || ec != std::errc{} || end != s.data() + s.size() || v < lo ||
      v > hi) {
    return std::nullopt;
  }
  return v;
}

std::string field(const XmlElement& r, std::string_view name) {
  const XmlElement* e = r.child({onvifDevice, name});
  return e != nullptr ? std::string(utf8Prefix(trimmed(e->text), kOnvifFieldLimit)) : "";
}

}  // namespace

std::string onvifContentType(std::string_view op) {
  return fmt::format("application/soap+xml; charset=utf-8; action=\"{}/{}\"", onvifDevice, op);
}

std::string passwordDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                           std::string_view password) {
  std::string input(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  input.append(created);
  input.append(password);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), md.data(), &len, EVP_sha1(), nullptr);
  OPENSSL_cleanse(input.data(), input.size());
  return base64({md.data(), len});
}

Result<UsernameToken> makeUsernameToken(std::string_view user, std::string_view password,
                                        std::chrono::sys_seconds deviceNow) {
  std::array<std::uint8_t, kNonceBytes> nonce{};
  SITEKIT_TRY(net::secureRandom(nonce));
  UsernameToken t;
  t.username = user;
  t.created = isoUtc(deviceNow);
  t.passwordDigest = passwordDigest(nonce, t.created, password);
  t.nonce = base64(nonce);
  return t;
}

std::optional<std::chrono::seconds> clockOffset(std::chrono::sys_seconds device,
                                                std::chrono::sys_seconds ours) {
  // Both lie within years 1970..9999: their difference fits in seconds.
  std::chrono::seconds offset = device - ours;
  if (std::chrono::abs(offset) > kOnvifClockLimit) return std::nullopt;
  return offset;
}

std::string onvifRequest(std::string_view op, const UsernameToken* token) {
  std::string header;
  if (token != nullptr) {
    header = fmt::format(
        "<s:Header><wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"{}\" xmlns:wsu=\"{}\">"
        "<wsse:UsernameToken><wsse:Username>{}</wsse:Username>"
        "<wsse:Password Type=\"{}\">{}</wsse:Password>"
        "<wsse:Nonce EncodingType=\"{}\">{}</wsse:Nonce>"
        "<wsu:Created>{}</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>",
        kSecext, kUtility, xmlEscape(token->username), kPasswordDigestType, token->passwordDigest,
        kBase64Binary, token->nonce, token->created);
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"{}\">{}<s:Body><{} xmlns=\"{}\"/></s:Body></s:Envelope>",
      soap12, header, op, onvifDevice);
}

Result<std::optional<std::chrono::sys_seconds>> readSystemDateAndTime(std::string_view doc) {
  XmlElement tree;
  Result<const XmlElement*> r = response(doc, "GetSystemDateAndTimeResponse", tree);
  if (!r) return r.error();
  const XmlElement* utc =
      (*r)->find({{onvifDevice, "SystemDateAndTime"}, {xmlns::onvifSchema, "UTCDateTime"}});
  const XmlElement* date = utc != nullptr ? utc->child({xmlns::onvifSchema, "Date"}) : nullptr;
  const XmlElement* time = utc != nullptr ? utc->child({xmlns::onvifSchema, "Time"}) : nullptr;
  auto y = number(date, "Year", 1970, 9999);
  auto mo = number(date, "Month", 1, 12);
  auto d = number(date, "Day", 1, 31);
  auto h = number(time, "Hour", 0, 23);
  auto mi = number(time, "Minute", 0, 59);
  auto s = number(time, "Second", 0, 60);  // 60: a leap second
  if (!y || !mo || !d || !h || !mi || !s) return std::optional<std::chrono::sys_seconds>{};
  std::chrono::year_month_day ymd{std::chrono::year{*y},
                                  std::chrono::month{static_cast<unsigned>(*mo)},
                                  std::chrono::day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::optional<std::chrono::sys_seconds>{};
  return std::optional{std::chrono::sys_days{ymd} + std::chrono::hours{*h} +
                       std::chrono::minutes{*mi} + std::chrono::seconds{*s}};
}

Result<OnvifDeviceInfo> readDeviceInformation(std::string_view doc) {
  XmlElement tree;
  Result<const XmlElement*> r = response(doc, "GetDeviceInformationResponse", tree);
  if (!r) return r.error();
  return OnvifDeviceInfo{field(**r, "Manufacturer"), field(**r, "Model"),
                         field(**r, "FirmwareVersion"), field(**r, "SerialNumber"),
                         field(**r, "HardwareId")};
}

bool isNotAuthorizedFault(std::string_view doc) {
  Result<XmlElement> tree = net::parseXmlTree(doc);
  if (!tree) return false;
  const XmlElement* body = soapBody(*tree);
  const XmlElement* fault = body != nullptr ? body->child({tree->ns, "Fault"}) : nullptr;
  if (fault == nullptr) return false;
  auto notAuthorized = [](const XmlElement* value) {
    if (value == nullptr) return false;
    std::optional<net::XmlName> n = value->expand(trimmed(value->text));
    return n && n->ns == xmlns::onvifError && n->local == "NotAuthorized";
  };
  // SOAP 1.2: Code/Value, then Subcode/Value as deep as they go (the tree's
  // depth limit bounds the walk).
  const XmlElement* code = fault->child({soap12, "Code"});
  for (const XmlElement* c = code; c != nullptr; c = c->child({soap12, "Subcode"})) {
    if (notAuthorized(c->child({soap12, "Value"}))) return true;
  }
  // SOAP 1.1: the one faultcode.
  return notAuthorized(fault->child({"", "faultcode"}));
}

}  // namespace sitekit::discover
