/*
 * Checks the client side of HTTP Digest authentication, from parsing a server's challenge to
 * building the Authorization value that answers it. A parsed challenge goes with user, password,
 * method, path and client nonce into the response hash and the full header value. The client nonce
 * is an argument, so the answers can be compared with fixed strings; drawing a fresh one is tested
 * on its own.
 */
#include "net/http_digest.h"

#include <gtest/gtest.h>

namespace sitekit::net {
namespace {

// The example exchange of RFC 2617 section 3.5.
constexpr const char* kRfcChallenge =
    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

TEST(Digest, AnswersTheRfc2617Example) {
  auto c = parseDigestChallenge(kRfcChallenge);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->realm, "testrealm@host.com");
  EXPECT_EQ(c->nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
  EXPECT_TRUE(c->qopAuth);
  EXPECT_EQ(digestResponse(*c, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b"),
            "6629fae49393a05397450978507c4ef1");
  // The whole string is compared, so field order and quoting count: qop and nc go out bare, the
  // rest quoted. The algorithm is named although this challenge gives none, and auth is picked
  // from the offered "auth,auth-int".
  EXPECT_EQ(digestAuthorization(*c, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b"),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
            "response=\"6629fae49393a05397450978507c4ef1\", algorithm=\"MD5\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, "
            "cnonce=\"0a4f113b\"");
}

TEST(Digest, AnswersWithoutQopOrOpaque) {
  auto c = parseDigestChallenge(
      "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "algorithm=MD5");
  ASSERT_TRUE(c.ok()) << c.error().text();
  // Without qop the answer also drops nc and cnonce, so the client nonce passed below appears
  // nowhere in the expected text.
  EXPECT_FALSE(c->qopAuth);
  // RFC 2069 form: MD5(HA1:nonce:HA2).
  EXPECT_EQ(digestAuthorization(*c, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b"),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
            "response=\"670fd8c2df070c60b045671b8b24ff02\", algorithm=\"MD5\"");
}

// A missing algorithm or qop is accepted, but a present one must be usable: exactly MD5, bare or
// quoted, and a qop list that contains auth. An empty qop list therefore fails where no qop at all
// passes.
TEST(Digest, ChallengeRules) {
  struct Case {
    const char* header;
    bool ok;
  } cases[] = {
      {"", false},
      {"Basic realm=\"cam\"", false},
      {"Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256", false},
      {"Digest realm=\"cam\", nonce=\"n\", algorithm=MD5-sess", false},
      {"Digest realm=\"cam\", nonce=\"n\", algorithm=md5", false},
      {"Digest realm=\"cam\", nonce=\"n\", qop=\"auth-int\"", false},
      {"Digest realm=\"cam\", nonce=\"n\", qop=\"\"", false},
      {"Digest realm=\"cam\", nonce=\"unterminated", false},
      {"Digest realm \"cam\"", false},
      {"Digest realm=\"cam\" nonce=\"n\"", false},
      {"Digest realm=\"cam\", nonce=\"n\"", true},
      {"Digest realm=\"cam\", nonce=\"n\", algorithm=\"MD5\", qop=\"auth\"", true},
      {"Digest realm=\"cam\", nonce=\"n\", qop=\"auth-int, auth\"", true},
      // Parameters the answer doesn't use, such as the charset of RFC 7616.
      {"Digest realm=\"cam\", charset=\"UTF-8\", algorithm=MD5, nonce=\"n\", qop=\"auth\"", true},
      {"Digest realm=\"cam\", nonce=\"n\", stale=FALSE, domain=\"/ /cgi\"", true},
  };
  for (const auto& c : cases) {
    auto r = parseDigestChallenge(c.header);
    // The error text is read only when parsing failed, as a successful result holds no error.
    EXPECT_EQ(r.ok(), c.ok) << c.header << (r.ok() ? "" : ": " + r.error().text());
  }
}

TEST(Digest, QuotedValuesRoundTrip) {
  // A realm with ", " and an escaped quote is one value, and goes back escaped.
  auto c = parseDigestChallenge(R"(Digest realm="Store, \"North\"", nonce="n")");
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->realm, "Store, \"North\"");
  EXPECT_NE(digestAuthorization(*c, "u", "p", "GET", "/", "c").find(R"(realm="Store, \"North\"")"),
            std::string::npos);
}

TEST(Digest, ClientNonceIs16HexDigits) {
  auto a = newClientNonce();
  auto b = newClientNonce();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a->size(), 16u);
  // Sixteen hex digits span 64 bits, so two evenly drawn nonces would practically never be equal.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace sitekit::net
