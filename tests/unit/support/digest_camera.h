#pragma once
// The server side of a digest exchange (RFC 2617, MD5, qop=auth), for tests
// of clients that must answer a camera's challenge.
#include <string>

#include "net/http_digest.h"
#include "support/http_server.h"

namespace sitekit::testing {

struct DigestCamera {
  std::string user;
  std::string password;

  // The 401 reply that carries the challenge.
  std::string challenge() const {
    return httpReply("HTTP/1.1 401 Unauthorized", "",
                     {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\""});
  }
  // True when req answers the challenge with user and password.
  bool accepts(const HttpRequest& req) const {
    auto auth = req.header("Authorization");
    if (!auth) return false;
    std::string cnonce;
    if (std::size_t at = auth->find("cnonce=\""); at != std::string::npos) {
      cnonce = auth->substr(at + 8, 16);
    }
    net::DigestChallenge c{"cam", "n0nce", "", false, true};
    return *auth == net::digestAuthorization(c, user, password, req.method, req.target, cnonce);
  }
  // A camera that serves reply() to whoever answers the challenge.
  template <typename F>
  std::string serve(const HttpRequest& req, F reply) const {
    return accepts(req) ? reply() : challenge();
  }
};

}  // namespace sitekit::testing
