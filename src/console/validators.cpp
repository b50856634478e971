/*
 * Checks typed host names and IP addresses and reduces addresses to one spelling. Dotted IPv4 is
 * parsed by hand, anything else goes to inet_pton as IPv6, and an address is valid exactly when
 * this conversion succeeds.
 */
#include "console/validators.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace sitekit::console {
namespace {

// Four decimal parts of 0 to 255 each; leading zeros are read as decimal,
// never as octal.
std::optional<std::array<unsigned, 4>> parseDottedDecimal(std::string_view s) {
  std::array<unsigned, 4> parts{};
  std::size_t part = 0;
  std::size_t digits = 0;
  for (char c : s) {
    if (c == '.') {
      // Returning at the fourth dot keeps part a valid index; digits catches empty parts, as in
      // "1..2".
      if (digits == 0 || ++part == parts.size()) return std::nullopt;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so a part never exceeds 2559 and a long run of digits can't
      // overflow it.
      if (parts[part] > 255) return std::nullopt;
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || part != parts.size() - 1) return std::nullopt;
  return parts;
}

}  // namespace

const RE2& hostnameRegEx() {
  static const RE2 re(
      R"(^([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])(\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9]))*$)");
  return re;
}

std::optional<std::string> canonicalIP(std::string_view val) {
  if (auto v4 = parseDottedDecimal(val)) {
    return fmt::format("{}", fmt::join(*v4, "."));
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, std::string(val).c_str(), &v6) != 1) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, buf, sizeof buf);
  return std::string(buf);
}

Status HostValidator(const std::string& val) {
  if (RE2::FullMatch(val, hostnameRegEx())) return {};
  return Error("Invalid hostname");
}

Status IPValidator(const std::string& val) {
  if (canonicalIP(val)) return {};
  return Error("Invalid IP address");
}

Status HostOrIPValidator(const std::string& val) {
  // Plain dotted IPv4 already matches the hostname pattern; the IP check is what admits IPv6 such
  // as ::1.
  if (HostValidator(val).ok() || IPValidator(val).ok()) return {};
  return Error("Invalid hostname or IP");
}

Validator optionalValidator(Validator validator) {
  return [validator = std::move(validator)](const std::string& val) -> Status {
    // An unset validator accepts every answer; calling an empty std::function would throw.
    if (val.empty() || !validator) return {};
    return validator(val);
  };
}

}  // namespace sitekit::console
