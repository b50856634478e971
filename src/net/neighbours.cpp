#include "net/neighbours.h"

#include <fmt/format.h>

#include "net/address.h"

namespace sitekit::net {

std::string macText(const unsigned char* b, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}{:02x}", i ? ":" : "", b[i]);
  return out;
}

std::optional<std::string> macFromLinkLocal(std::string_view ip) {
  if (isIPv4(ip)) return std::nullopt;
  auto a = parseIP16(ip);
  if (!a) return std::nullopt;
  const IP16& b = *a;
  // fe80::/64: the link-local prefix with zeros up to the identifier.
  if (b[0] != 0xfe || b[1] != 0x80) return std::nullopt;
  for (int i = 2; i < 8; ++i) {
    if (b[i] != 0) return std::nullopt;
  }
  if (b[11] != 0xff || b[12] != 0xfe) return std::nullopt;
  unsigned char mac[6] = {static_cast<unsigned char>(b[8] ^ 0x02), b[9], b[10], b[13], b[14], b[15]};
  return macText(mac);
}

}  // namespace sitekit::net
