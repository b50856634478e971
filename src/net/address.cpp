#include "net/address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace sitekit::net {

std::string joinHostPort(std::string_view host, unsigned port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::optional<IP16> parseIP16(std::string_view text) {
  std::string s(text);
  IP16 out{};
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> canonicalIP(std::string_view text) {
  std::string s(text);
  char buf[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    return std::string(::inet_ntop(AF_INET, &v4, buf, sizeof buf));
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    return std::string(::inet_ntop(AF_INET6, &v6, buf, sizeof buf));
  }
  return std::nullopt;
}

bool isIPv4(std::string_view text) {
  in_addr v4{};
  return ::inet_pton(AF_INET, std::string(text).c_str(), &v4) == 1;
}

int netmaskPrefix(std::string_view mask) {
  in_addr v4{};
  if (::inet_pton(AF_INET, std::string(mask).c_str(), &v4) != 1) return -1;
  std::uint32_t bits = ntohl(v4.s_addr);
  int len = 0;
  while (len < 32 && (bits & (0x80000000U >> len)) != 0) ++len;
  std::uint32_t want = len == 0 ? 0 : ~std::uint32_t{0} << (32 - len);
  return bits == want ? len : -1;
}

bool isLinkLocalUnicast(std::string_view text) {
  auto ip = parseIP16(text);
  if (!ip) return false;
  const IP16& a = *ip;
  bool mapped = a[10] == 0xff && a[11] == 0xff &&
                std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; });
  if (mapped) return a[12] == 169 && a[13] == 254;
  return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
}

std::string ipText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

namespace {

// RFC 3986 unreserved characters: what a zone may hold unescaped in a URL.
bool urlSafe(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
  });
}

}  // namespace

std::string zoneText(const sockaddr* sa) {
  if (sa->sa_family != AF_INET6) return {};
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  if (!IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) || in6->sin6_scope_id == 0) return {};
  char name[IF_NAMESIZE] = {};
  if (::if_indextoname(in6->sin6_scope_id, name) != nullptr && urlSafe(name)) return name;
  return std::to_string(in6->sin6_scope_id);
}

std::string scopedIP(std::string_view ip, std::string_view zone) {
  if (zone.empty()) return std::string(ip);
  return fmt::format("{}%{}", ip, zone);
}

std::string urlHost(std::string_view host) {
  std::string_view ip = host.substr(0, host.find('%'));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, std::string(ip).c_str(), &v6) != 1) return std::string(host);
  if (ip.size() + 1 >= host.size()) return fmt::format("[{}]", ip);  // no zone, or an empty one
  return fmt::format("[{}%25{}]", ip, host.substr(ip.size() + 1));
}

}  // namespace sitekit::net
