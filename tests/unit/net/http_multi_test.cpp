#include "net/http_multi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/digest_camera.h"
#include "support/http_server.h"

namespace sitekit::net {
namespace {

using testing::httpReply;
using testing::HttpRequest;

// Drives m until every exchange has ended.
void drain(HttpMulti& m) {
  while (m.inFlight() > 0) {
    m.perform();
    if (m.inFlight() > 0) m.wait(std::chrono::milliseconds(100));
  }
}

// Exchanges to a host that accepts and never answers run side by side: all
// end at their own time limit, not one limit after another.
TEST(HttpMulti, SilentExchangesOverlap) {
  testing::SilentServer silent;
  HttpGetOptions opt;
  opt.timeout = std::chrono::milliseconds(300);
  HttpMulti m;
  std::vector<std::string> errors;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    m.start(fmt::format("http://127.0.0.1:{}/api/info", silent.port()), opt,
            [&](Result<HttpResponse> r) { errors.push_back(r ? "answered" : r.error().text()); });
  }
  EXPECT_EQ(m.inFlight(), 40u);
  drain(m);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(errors.size(), 40u);
  // Past the listener's backlog the connection itself times out.
  for (const auto& e : errors) {
    EXPECT_TRUE(e.find("timed out") != std::string::npos || e.find("imeout") != std::string::npos)
        << e;
  }
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::seconds(3));  // one after another: 12 s
}

// The digest retry and the redirect hops go out as httpGet sends them, and
// the outcome is the same.
TEST(HttpMulti, SameExchangeAsHttpGet) {
  testing::DigestCamera cam{"root", "pass"};
  testing::HttpServer srv([&](const HttpRequest& req) {
    if (req.target == "/old") return httpReply("HTTP/1.1 302 Found", "", {"Location: /new"});
    return cam.serve(req, [] { return httpReply("HTTP/1.1 200 OK", "model=M1\n"); });
  });
  HttpGetOptions opt;
  opt.digest = true;
  opt.user = "root";
  opt.password = "pass";

  auto direct = httpGet(srv.base() + "/old", opt);
  ASSERT_TRUE(direct.ok()) << direct.error().text();
  auto directRequests = srv.requests();

  HttpMulti m;
  std::optional<Result<HttpResponse>> got;
  m.start(srv.base() + "/old", opt, [&](Result<HttpResponse> r) { got = std::move(r); });
  drain(m);
  ASSERT_TRUE(got && got->ok()) << (got ? got->error().text() : "no outcome");
  EXPECT_EQ((*got)->status, direct->status);
  EXPECT_EQ((*got)->body, "model=M1\n");

  auto all = srv.requests();
  ASSERT_EQ(all.size(), 2 * directRequests.size());
  for (std::size_t i = 0; i < directRequests.size(); ++i) {
    const auto& a = directRequests[i];
    const auto& b = all[directRequests.size() + i];
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.header("Authorization").has_value(), b.header("Authorization").has_value());
  }
  // /old, then /new without and with credentials.
  EXPECT_EQ(directRequests.size(), 3u);
}

TEST(HttpMulti, ExchangesThatCannotStartEndAtOnce) {
  HttpMulti m;
  std::optional<Result<HttpResponse>> got;
  m.start("desc.xml", {}, [&](Result<HttpResponse> r) { got = std::move(r); });
  ASSERT_TRUE(got.has_value());  // from start, not perform
  EXPECT_FALSE(got->ok());
  EXPECT_EQ(m.inFlight(), 0u);
}

}  // namespace
}  // namespace sitekit::net
