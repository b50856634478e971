#include "net/http_url.h"

#include "base/text.h"
#include "net/address.h"

namespace sitekit::net {

std::optional<HttpAddressUrl> parseHttpAddressUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !equalsNoCase(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : url.substr(slash);
  for (char c : path) {
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    host = host.substr(0, host.find('%'));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (!isIPv4(host)) return std::nullopt;
  }
  auto canonical = canonicalIP(host);
  if (!canonical) return std::nullopt;
  HttpAddressUrl out{std::move(*canonical), 80, std::string(path)};
  if (!port.empty()) {
    unsigned n = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || n > 65535) return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0 || n > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(n);
  }
  return out;
}

}  // namespace sitekit::net
