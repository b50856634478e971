#include "discover/camera_fields.h"

#include <array>

#include "base/text.h"
#include "net/address.h"
#include "net/neighbours.h"

namespace sitekit::discover {
namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool answerBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view answerTrimmed(std::string_view s) {
  while (!s.empty() && answerBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && answerBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string answerText(std::string_view s) {
  return std::string(answerTrimmed(utf8Prefix(answerTrimmed(s), kMaxAnswerText)));
}

std::string macFromText(std::string_view v) {
  v = answerTrimmed(v);
  if (v.size() != 17) return {};
  std::array<unsigned char, 6> b{};
  for (std::size_t i = 0; i < b.size(); ++i) {
    int hi = hexDigitValue(v[3 * i]);
    int lo = hexDigitValue(v[3 * i + 1]);
    if (hi < 0 || lo < 0 || (i + 1 < b.size() && v[3 * i + 2] != ':' && v[3 * i + 2] != '-')) {
      return {};
    }
    b[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return net::macText(b.data(), b.size());
}

std::string ipv4FromText(std::string_view v) {
  v = answerTrimmed(v);
  if (v.empty() || v.size() > 15 || !net::isIPv4(v)) return {};
  for (char c : v) {
    if ((c < '0' || c > '9') && c != '.') return {};
  }
  auto canonical = net::canonicalIP(v);
  if (!canonical || *canonical == "0.0.0.0") return {};
  return *canonical;
}

std::string netmaskFromText(std::string_view v) {
  std::string m = ipv4FromText(v);
  return net::netmaskPrefix(m) > 0 ? m : std::string();
}

std::optional<bool> flagFromText(std::string_view v) {
  v = answerTrimmed(v);
  if (equalsNoCase(v, "true") || v == "1") return true;
  if (equalsNoCase(v, "false") || v == "0") return false;
  return std::nullopt;
}

}  // namespace sitekit::discover
