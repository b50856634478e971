#include "net/default_route.h"

#include <charconv>
#include <vector>

namespace sitekit::net {
namespace {

constexpr unsigned gatewayFlag = 0x2;  // RTF_GATEWAY

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t end = line.find('\t', at);
    if (end == std::string_view::npos) end = line.size();
    std::string_view f = line.substr(at, end - at);
    while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
    out.push_back(f);
    at = end + 1;
  }
  return out;
}

std::optional<std::uint32_t> hex(std::string_view s) {
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<DefaultRoute> parseProcRoute(std::string_view text) {
  bool header = true;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (header) {
      header = false;
      continue;
    }
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    auto f = splitFields(line);
    if (f.size() < 8) continue;
    auto dst = hex(f[1]);
    auto gw = hex(f[2]);
    auto flags = hex(f[3]);
    auto mask = hex(f[7]);
    if (!dst || !gw || !flags || !mask || *dst != 0 || *mask != 0 || (*flags & gatewayFlag) == 0) {
      continue;
    }
    DefaultRoute r{std::string(f[0]), {}};
    // The kernel prints the address as it lies in memory, read as a
    // little-endian number: its first byte is the lowest digit pair.
    for (int i = 0; i < 4; ++i) r.gateway[i] = static_cast<std::uint8_t>(*gw >> (8 * i));
    return r;
  }
  return std::nullopt;
}

}  // namespace sitekit::net
