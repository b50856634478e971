#include "net/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "net/http_digest.h"
#include "support/http_server.h"

namespace sitekit::net {
namespace {

using testing::HttpRequest;
using testing::HttpServer;
using testing::httpReply;

constexpr const char* kChallenge =
    "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\", qop=\"auth\", opaque=\"xyz\"";

// The value of name="..." (or name=token) inside an Authorization header.
std::string param(const std::string& header, const std::string& name) {
  std::size_t at = header.find(name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 1;
  if (header[at] == '"') return header.substr(at + 1, header.find('"', at + 1) - at - 1);
  return header.substr(at, header.find(',', at) - at);
}

// A camera that wants digest credentials root/pass on every path: a 401
// challenge, then the handler's reply for a correct answer.
std::string guarded(const HttpRequest& req, const std::function<std::string()>& ok) {
  auto auth = req.header("Authorization");
  if (!auth) return httpReply("HTTP/1.1 401 Unauthorized", "", {kChallenge});
  DigestChallenge c{"cam", "abc123", "xyz", true, true};
  std::string cnonce = param(*auth, "cnonce");
  if (param(*auth, "uri") != req.target ||
      *auth != digestAuthorization(c, "root", "pass", req.method, req.target, cnonce)) {
    return httpReply("HTTP/1.1 401 Unauthorized", "wrong", {kChallenge});
  }
  return ok();
}

HttpOptions withDigest(std::string user, std::string password) {
  HttpOptions opt;
  opt.digest = true;
  opt.user = std::move(user);
  opt.password = std::move(password);
  return opt;
}

TEST(HttpGet, DigestExchange) {
  HttpServer srv([](const HttpRequest& req) {
    return guarded(req, [] { return httpReply("HTTP/1.1 200 OK", "secret page"); });
  });
  auto r = httpRequest(srv.base() + "/axis-cgi/param.cgi?action=list", withDigest("root", "pass"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "secret page");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].header("Authorization"));  // first without credentials
  EXPECT_EQ(param(*reqs[1].header("Authorization"), "nc"), "00000001");

  // Wrong credentials: the second 401 is the reply.
  r = httpRequest(srv.base() + "/x", withDigest("root", "nope"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 401);
}

TEST(HttpGet, TwentyCallersAtOnce) {
  HttpServer srv([](const HttpRequest& req) {
    return guarded(req, [&] { return httpReply("HTTP/1.1 200 OK", req.target); });
  });
  std::vector<std::string> got(20);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < got.size(); ++i) {
    workers.emplace_back([&, i] {
      auto r = httpRequest(fmt::format("{}/w{}", srv.base(), i), withDigest("root", "pass"));
      got[i] = r.ok() ? r->body : r.error().text();
    });
  }
  for (auto& w : workers) w.join();
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], fmt::format("/w{}", i));
}

TEST(HttpGet, ChallengesThatCannotBeAnsweredFail) {
  struct Case {
    std::vector<std::string> headers;
    bool ok;
  } cases[] = {
      {{}, false},
      {{"WWW-Authenticate: Basic realm=\"cam\""}, false},
      {{"WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256"}, false},
      {{"WWW-Authenticate: Digest realm=\"cam\", charset=\"UTF-8\", nonce=\"n\", qop=\"auth\""}, true},
      {{"WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\", qop=\"auth,auth-int\""}, true},
  };
  for (const auto& c : cases) {
    HttpServer srv([&](const HttpRequest& req) {
      if (req.header("Authorization")) return httpReply("HTTP/1.1 200 OK", "in");
      return httpReply("HTTP/1.1 401 Unauthorized", "", c.headers);
    });
    auto r = httpRequest(srv.base() + "/", withDigest("", ""));
    std::string what = c.headers.empty() ? "no challenge" : c.headers[0];
    ASSERT_EQ(r.ok(), c.ok) << what << (r.ok() ? "" : ": " + r.error().text());
    if (r.ok()) {
      EXPECT_EQ(r->body, "in") << what;
    } else {
      EXPECT_EQ(srv.requests().size(), 1u) << what;  // no second request
    }
  }
}

TEST(HttpGet, EachRedirectHopAuthenticates) {
  // /h0 -> h1?q=1 (relative) -> /h2 (absolute path) -> http://host/h3 -> 200,
  // every hop behind its own 401.
  HttpServer srv([](const HttpRequest& req) {
    return guarded(req, [&] {
      if (req.target == "/h0") return httpReply("HTTP/1.1 302 Found", "", {"Location: h1?q=1"});
      if (req.target == "/h1?q=1") return httpReply("HTTP/1.1 301 Moved", "", {"Location: /h2"});
      if (req.target == "/h2") {
        return httpReply("HTTP/1.1 303 See Other", "",
                         {fmt::format("Location: http://{}/h3", req.header("Host").value_or(""))});
      }
      return httpReply("HTTP/1.1 200 OK", "end");
    });
  });
  auto r = httpRequest(srv.base() + "/h0", withDigest("root", "pass"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "end");
  auto reqs = srv.requests();
  const char* targets[] = {"/h0", "/h0", "/h1?q=1", "/h1?q=1", "/h2", "/h2", "/h3", "/h3"};
  ASSERT_EQ(reqs.size(), std::size(targets));
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].target, targets[i]);
    EXPECT_EQ(reqs[i].header("Authorization").has_value(), i % 2 == 1) << i;
  }
}

// A POST sends its body and Content-Type on every request of the exchange;
// the digest answer hashes the method sent and the request path. It
// follows no redirect.
TEST(HttpGet, PostWithDigestAndNoRedirect) {
  HttpServer srv([](const HttpRequest& req) {
    if (req.target == "/moved") {
      return httpReply("HTTP/1.1 307 Temporary Redirect", "", {"Location: /x"});
    }
    return guarded(req, [&] { return httpReply("HTTP/1.1 200 OK", "got " + req.body); });
  });
  // Past 1 KiB, where curl would otherwise wait for "100 Continue".
  std::string body = "<Envelope>" + std::string(2000, 'b') + "</Envelope>";
  HttpOptions opt = withDigest("root", "pass");
  opt.post = HttpBody{"application/soap+xml; charset=utf-8", body};
  auto r = httpRequest(srv.base() + "/onvif/device_service?x=1", opt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "got " + body);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body, body);
    EXPECT_EQ(req.header("Content-Type"), "application/soap+xml; charset=utf-8");
    EXPECT_FALSE(req.header("Expect"));
  }
  EXPECT_EQ(param(*reqs[1].header("Authorization"), "uri"), "/onvif/device_service?x=1");

  r = httpRequest(srv.base() + "/moved", opt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 307);
  EXPECT_EQ(srv.requests().size(), 3u);
}

// A redirect is followed only to the host and port asked: a camera (or a
// host posing as one) cannot send our question, or the digest answer to a
// challenge, to another host.
TEST(HttpGet, RedirectsOnlyToTheSameHostAndPort) {
  HttpServer other([](const HttpRequest& req) {
    return guarded(req, [] { return httpReply("HTTP/1.1 200 OK", "collected"); });
  });
  HttpServer asked([&](const HttpRequest& req) {
    return guarded(req, [&] {
      std::string host = req.header("Host").value_or("");
      std::string port = host.substr(host.find(':') + 1);
      if (req.target == "/elsewhere") {
        return httpReply("HTTP/1.1 302 Found", "", {"Location: " + other.base() + "/steal"});
      }
      if (req.target == "/by-name") {  // the same address under a name is another host
        return httpReply("HTTP/1.1 302 Found", "", {"Location: http://localhost:" + port + "/x"});
      }
      if (req.target == "/same") {
        return httpReply("HTTP/1.1 307 Temporary Redirect", "",
                         {"Location: http://127.0.0.1:" + port + "/here"});
      }
      return httpReply("HTTP/1.1 200 OK", "here");
    });
  });
  for (const char* path : {"/elsewhere", "/by-name"}) {
    auto r = httpRequest(asked.base() + path, withDigest("root", "pass"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 302) << path;
  }
  EXPECT_TRUE(other.requests().empty());
  auto r = httpRequest(asked.base() + "/same", withDigest("root", "pass"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "here");
}

// Reply headers are bounded by the exchange itself and count against the
// budget the bodies share.
TEST(HttpGet, ReplyHeadersAreBoundedAndCountedInTheBudget) {
  auto headers = [](std::size_t bytes) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i * 64 < bytes; ++i) out.push_back(fmt::format("X-Flood-{:06}: {:046}", i, 0));
    return out;
  };
  HttpServer srv([&](const HttpRequest& req) {
    std::size_t kib = 0;
    std::sscanf(req.target.c_str(), "/%zu", &kib);
    return httpReply("HTTP/1.1 200 OK", "ok", headers(kib << 10));
  });
  auto fine = httpRequest(srv.base() + "/60", {});
  ASSERT_TRUE(fine.ok()) << fine.error().text();
  EXPECT_EQ(fine->body, "ok");
  auto flood = httpRequest(srv.base() + "/200", {});
  ASSERT_FALSE(flood.ok());
  EXPECT_NE(flood.error().text().find("reply headers exceed 65536 bytes"), std::string::npos)
      << flood.error().text();

  BodyBudget budget(16 << 10);
  HttpOptions opt;
  opt.budget = &budget;
  auto over = httpRequest(srv.base() + "/40", opt);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().text().find("exceed 16384 bytes"), std::string::npos)
      << over.error().text();
  EXPECT_EQ(budget.used(), 0U);
  EXPECT_TRUE(httpRequest(srv.base() + "/8", opt).ok());
  EXPECT_GE(budget.peak(), 8U << 10);
  EXPECT_EQ(budget.used(), 0U);
}

TEST(HttpGet, RedirectLimit) {
  // /hop/<n>/<total>: a redirect to the next hop until n reaches total.
  HttpServer srv([](const HttpRequest& req) {
    int n = 0, total = 0;
    std::sscanf(req.target.c_str(), "/hop/%d/%d", &n, &total);
    if (n == total) return httpReply("HTTP/1.1 200 OK", "arrived");
    return httpReply("HTTP/1.1 307 Temporary Redirect", "",
                     {fmt::format("Location: /hop/{}/{}", n + 1, total)});
  });
  auto r = httpRequest(srv.base() + "/hop/0/10", {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "arrived");
  r = httpRequest(srv.base() + "/hop/0/11", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("stopped after 10 redirects"), std::string::npos);
}

TEST(HttpGet, RequestHeadersAndGzip) {
  static constexpr unsigned char gz[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x4b, 0xaf, 0xca,
      0x2c, 0x50, 0x48, 0x49, 0x4d, 0xce, 0x4f, 0x49, 0x4d, 0xb1, 0x52, 0x48, 0x4c,
      0x4a, 0x26, 0x1b, 0x01, 0x00, 0x4a, 0x16, 0xf0, 0x37, 0x4a, 0x00, 0x00, 0x00};
  HttpServer srv([](const HttpRequest&) {
    return httpReply("HTTP/1.1 200 OK", {reinterpret_cast<const char*>(gz), sizeof gz},
                     {"Content-Encoding: gzip"});
  });
  std::string decoded = "gzip decoded: ";
  for (int i = 0; i < 20; ++i) decoded += "abc";

  auto r = httpRequest(srv.base() + "/desc.xml", {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, decoded);
  auto req = srv.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/desc.xml");
  EXPECT_EQ(req.header("Accept-Encoding"), "gzip");
  EXPECT_TRUE(req.header("Host"));
  EXPECT_TRUE(req.header("User-Agent"));
  EXPECT_EQ(req.headers.size(), 3u) << "only Host, User-Agent and Accept-Encoding";

  // The cap applies to the decoded body.
  HttpOptions small;
  small.maxBody = decoded.size();
  EXPECT_TRUE(httpRequest(srv.base() + "/", small).ok());
  small.maxBody = decoded.size() - 1;
  r = httpRequest(srv.base() + "/", small);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("exceeds"), std::string::npos) << r.error().text();
}

TEST(HttpGet, FailedExchanges) {
  HttpServer srv([](const HttpRequest& req) {
    if (req.target == "/big") return httpReply("HTTP/1.1 200 OK", std::string(2000, 'x'));
    return httpReply("HTTP/1.1 302 Found", "", {"Location: file:///etc/hostname"});
  });
  HttpOptions small;
  small.maxBody = 1000;
  const struct {
    std::string url;
    HttpOptions opt;
  } cases[] = {
      {srv.base() + "/big", small},            // body over the cap (Content-Length)
      {srv.base() + "/to-file", {}},           // redirect to another scheme
      {"file:///etc/hostname", {}},
      {"desc.xml", {}},                        // relative reference: no base
      {"http://fe80::1/api/info", {}},         // unbracketed IPv6 host
      {"http://127.0.0.1:1/", {}},             // refused
  };
  for (const auto& c : cases) {
    auto r = httpRequest(c.url, c.opt);
    EXPECT_FALSE(r.ok()) << c.url << " gave status " << (r.ok() ? r->status : 0);
  }
}

// The zone of a link-local host (RFC 6874) chooses the interface; one that
// names no interface is refused before anything is sent.
TEST(HttpGet, ZoneOfALinkLocalHost) {
  auto r = httpRequest("http://[fe80::1%25no-such-if]/api/info", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "GET http://[fe80::1%25no-such-if]/api/info: no interface no-such-if");
}

}  // namespace
}  // namespace sitekit::net
