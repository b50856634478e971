#pragma once
// The client side of HTTP Digest access authentication (RFC 2617) with MD5:
// reading a server's challenge and answering it.
#include <string>
#include <string_view>

#include "base/result.h"

namespace sitekit::net {

// What an answer needs from a "WWW-Authenticate: Digest ..." challenge.
struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  bool hasOpaque = false;
  bool qopAuth = false;  // the server offered qop "auth"
};

// Reads a challenge: the "Digest " scheme, the algorithm MD5 or absent, a qop
// list holding "auth" or absent; parameters the answer doesn't use are ignored.
Result<DigestChallenge> parseDigestChallenge(std::string_view header);

// The request-digest of RFC 2617 3.2.2.1 (MD5; with qop=auth when the
// challenge offered it, nonce count 00000001), as 32 lower-case hex digits.
std::string digestResponse(const DigestChallenge& c, std::string_view user,
                           std::string_view password, std::string_view method,
                           std::string_view uri, std::string_view cnonce);

// The "Authorization" header value answering c for a request of uri with
// method ("GET", "POST": the method hashed is the one sent).
std::string digestAuthorization(const DigestChallenge& c, std::string_view user,
                                std::string_view password, std::string_view method,
                                std::string_view uri, std::string_view cnonce);

// A client nonce: 16 hex digits from 8 bytes of the strong random source.
Result<std::string> newClientNonce();

}  // namespace sitekit::net
