#include "discover/query.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "base/log.h"
#include "net/address.h"
#include "net/http_status.h"

namespace sitekit::discover {
namespace {

constexpr std::chrono::seconds kQueryTimeout{5};
constexpr std::size_t kMaxLine = 65535;

// application/x-www-form-urlencoded: unreserved bytes stay, a space is "+".
void formEncode(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
}

// Latin-1 makes the pattern work on bytes: a device's reply need not be
// valid UTF-8, and only ASCII blanks and "=" matter here.
const RE2& nvRE() {
  static const RE2* re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"(^(\S+)\s*=\s*(.+)$)", o);
  }();
  return *re;
}

}  // namespace

std::string queryURL(const std::string& host, const std::string& uri, const QueryParams& qp) {
  std::string url = fmt::format("http://{}/{}", net::urlHost(host), uri);
  char sep = '?';
  for (const auto& [name, values] : qp) {
    for (const auto& v : values) {
      url += sep;
      sep = '&';
      formEncode(url, name);
      url += '=';
      formEncode(url, v);
    }
  }
  return url;
}

PreparedQuery prepareQuery(const Question& q) {
  PreparedQuery p;
  p.url = q.url.empty() ? queryURL(q.host, q.uri, q.qp) : q.url;
  LOG_DEBUG("Querying device {}", p.url);
  p.opt.timeout = kQueryTimeout;
  p.opt.digest = q.digest;
  p.opt.user = q.user;
  p.opt.password = q.password;
  p.opt.post = q.post;
  return p;
}

Result<std::string> replyBody(Result<net::HttpResponse> reply) {
  if (!reply) return reply.error();
  if (reply->status != 200) {
    return makeError("HTTP error: {} {}", reply->status, net::statusText(reply->status));
  }
  return std::move(reply->body);
}

Result<net::HttpResponse> ask(const Question& q) {
  PreparedQuery p = prepareQuery(q);
  return net::httpRequest(p.url, p.opt);
}

Result<std::string> queryDevice(const std::string& host, const std::string& uri,
                                const QueryParams& qp, const std::string& user,
                                const std::string& password) {
  return replyBody(ask(Question{host, uri, qp, user, password}));
}

std::map<std::string, std::string> parseNV(std::string_view text) {
  std::map<std::string, std::string> out;
  const RE2& re = nvRE();
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) break;
    std::string name, value;
    if (RE2::FullMatch(line, re, &name, &value)) out[std::move(name)] = std::move(value);
  }
  return out;
}

}  // namespace sitekit::discover
