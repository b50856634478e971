/*
 * Turns a server's digest challenge into the Authorization value that answers it.
 * parseDigestChallenge walks the parameter list with a ParamReader and keeps what the answer
 * needs; digestAuthorization has digestResponse compute the hash and writes the hash's inputs,
 * save the password, next to it. The server repeats the calculation from those fields, so uri,
 * cnonce and nonce count must be the same in both places. Nothing is remembered between calls: the
 * caller brings the cnonce, which newClientNonce can make.
 */
#include "net/http_digest.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "net/http_message.h"
#include "net/random.h"

namespace sitekit::net {
namespace {

// One constant feeds both the hash and the nc field, which must agree; it stays at 1 because no
// count is kept between answers.
constexpr std::string_view kNonceCount = "00000001";

// The high half of each byte comes first, so 0x0f gives "0f". The case of the digits matters,
// since digestResponse hashes this text again.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0x0f];
  }
  return out;
}

std::string md5Hex(std::string_view s) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md.data(), &len, EVP_md5(), nullptr);
  return hex(md.data(), len);
}

bool isOWS(char c) { return c == ' ' || c == '\t'; }

// A reader of the auth-param list of RFC 7235 section 2.1: token "="
// (token / quoted-string), separated by commas and optional blanks.
class ParamReader {
 public:
  // Only a view is kept, so the header text must outlive the reader.
  explicit ParamReader(std::string_view s) : s_(s) {}

  // The next name and value; nullopt at the end; an error for bad syntax.
  Result<std::optional<std::pair<std::string, std::string>>> next() {
    while (i_ < s_.size() && (isOWS(s_[i_]) || s_[i_] == ',')) ++i_;
    // Commas are skipped before this test, so empty list elements and a trailing comma are no
    // error.
    if (i_ == s_.size()) return std::optional<std::pair<std::string, std::string>>{};
    std::string name = token();
    skipOWS();
    if (name.empty() || i_ == s_.size() || s_[i_] != '=') return bad();
    ++i_;
    skipOWS();
    std::string value;
    if (i_ < s_.size() && s_[i_] == '"') {
      auto q = quoted();
      if (!q) return bad();
      value = std::move(*q);
    } else {
      value = token();
    }
    skipOWS();
    // A value must be followed by a comma or the end: "a=1 b=2" is refused rather than read as two
    // parameters.
    if (i_ < s_.size() && s_[i_] != ',') return bad();
    return std::optional{std::pair{std::move(name), std::move(value)}};
  }

 private:
  Error bad() const { return makeError("digest authentication: malformed challenge \"{}\"", s_); }
  void skipOWS() {
    while (i_ < s_.size() && isOWS(s_[i_])) ++i_;
  }
  std::string token() {
    std::size_t start = i_;
    while (i_ < s_.size() && isTokenChar(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }
  // Expects i_ on the opening quote and leaves it past the closing one. A backslash is dropped and
  // the character after it taken as it is, so a\"b between the quotes yields a"b; nullopt means
  // the closing quote never came.
  std::optional<std::string> quoted() {
    std::string out;
    for (++i_; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c == '\\' && ++i_ == s_.size()) break;
      out += s_[i_];
    }
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// value as an RFC 7230 quoted-string.
std::string quote(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

Result<DigestChallenge> parseDigestChallenge(std::string_view header) {
  constexpr std::string_view scheme = "Digest ";
  if (header.empty()) return makeError("digest authentication: no challenge");
  if (header.substr(0, scheme.size()) != scheme) {
    return makeError("digest authentication: not a Digest challenge \"{}\"",
                     header.substr(0, header.find(' ')));
  }
  DigestChallenge c;
  ParamReader reader(header.substr(scheme.size()));
  for (;;) {
    auto p = reader.next();
    if (!p) return p.error();
    if (!*p) break;
    auto& [name, value] = **p;
    if (equalsNoCase(name, "realm")) {
      c.realm = value;
    } else if (equalsNoCase(name, "nonce")) {
      c.nonce = value;
    } else if (equalsNoCase(name, "opaque")) {
      c.opaque = value;
      // Tells an empty opaque from an absent one: digestAuthorization sends back the former too.
      c.hasOpaque = true;
    } else if (equalsNoCase(name, "algorithm")) {
      if (value != "MD5") return makeError("digest authentication: unsupported algorithm \"{}\"", value);
    } else if (equalsNoCase(name, "qop")) {
      // A list of options (RFC 2617 3.2.1); we answer only "auth".
      bool auth = false;
      std::string_view rest = value;
      // For "auth-int, auth" the pieces are "auth-int" and " auth"; the second matches once
      // trimmed. An empty list matches nothing and is refused, unlike an absent qop.
      while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        auth = auth || trimBlanks(rest.substr(0, comma)) == "auth";
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      }
      if (!auth) return makeError("digest authentication: unsupported qop \"{}\"", value);
      c.qopAuth = true;
    }
    // domain, stale, charset, userhash and the like play no part in the answer.
  }
  return c;
}

std::string digestResponse(const DigestChallenge& c, std::string_view user,
                           std::string_view password, std::string_view method,
                           std::string_view uri, std::string_view cnonce) {
  std::string ha1 = md5Hex(fmt::format("{}:{}:{}", user, c.realm, password));
  std::string ha2 = md5Hex(fmt::format("{}:{}", method, uri));
  // Without qop, neither cnonce nor count enters the hash, and digestAuthorization leaves them out
  // of the header as well.
  if (c.qopAuth) {
    return md5Hex(fmt::format("{}:{}:{}:{}:auth:{}", ha1, c.nonce, kNonceCount, cnonce, ha2));
  }
  return md5Hex(fmt::format("{}:{}:{}", ha1, c.nonce, ha2));
}

std::string digestAuthorization(const DigestChallenge& c, std::string_view user,
                                std::string_view password, std::string_view method,
                                std::string_view uri, std::string_view cnonce) {
  // The hash takes the raw values while the header carries them escaped: a user a"b is hashed as
  // it is but sent as "a\"b".
  std::string h = fmt::format(
      "Digest username={}, realm={}, nonce={}, uri={}, response={}, algorithm=\"MD5\"",
      quote(user), quote(c.realm), quote(c.nonce), quote(uri),
      quote(digestResponse(c, user, password, method, uri, cnonce)));
  if (c.hasOpaque) h += fmt::format(", opaque={}", quote(c.opaque));
  if (c.qopAuth) h += fmt::format(", qop=auth, nc={}, cnonce={}", kNonceCount, quote(cnonce));
  return h;
}

Result<std::string> newClientNonce() {
  std::array<std::uint8_t, 8> b{};
  SITEKIT_TRY(secureRandom(b));
  return hex(b.data(), b.size());
}

}  // namespace sitekit::net
