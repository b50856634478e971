#include "net/http_multi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/sync.h"
#include "net/fd.h"
#include "support/digest_camera.h"
#include "support/http_server.h"

namespace sitekit::net {
namespace {

using std::chrono::milliseconds;
using testing::httpReply;
using testing::HttpRequest;

// A server on 127.0.0.1 that keeps every connection it accepts until the
// peer closes it. With answer, the first request on each connection gets a
// 200 that keeps the connection alive; without, nothing is ever read.
class HoldingServer {
 public:
  explicit HoldingServer(bool answer) : answer_(answer) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_ || ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        ::listen(listen_.get(), 1024) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingServer() {
    stop_.raise();
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }
  std::size_t accepted() const { return accepted_; }
  // Connections that the peer closed.
  std::size_t closed() const { return closed_; }

 private:
  struct Conn {
    Fd fd;
    std::string in;
    bool answered = false;
  };

  void serve() {
    std::vector<Conn> conns;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign({{listen_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}});
      // Only an answering server reads; a silent one lets requests lie.
      if (answer_) {
        for (const Conn& c : conns) fds.push_back({c.fd.get(), POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
      for (std::size_t i = fds.size(); i-- > 2;) {
        if (fds[i].revents != 0 && !readFrom(conns[i - 2])) {
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i - 2));
          ++closed_;
        }
      }
      if ((fds[0].revents & POLLIN) != 0) {
        Fd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (c) {
          conns.push_back({std::move(c), {}, false});
          ++accepted_;
        }
      }
    }
  }

  // False when the peer has closed the connection.
  bool readFrom(Conn& c) {
    char buf[4096];
    ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
    if (n <= 0) return false;
    c.in.append(buf, static_cast<std::size_t>(n));
    if (!c.answered && c.in.find("\r\n\r\n") != std::string::npos) {
      c.answered = true;
      static constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      (void)::send(c.fd.get(), kReply.data(), kReply.size(), MSG_NOSIGNAL);
    }
    return true;
  }

  const bool answer_;
  std::uint16_t port_ = 0;
  Fd listen_;
  OneShot stop_;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> closed_{0};
  std::thread thread_;
};

// Drives m until every exchange has ended.
void drain(HttpMulti& m) {
  while (m.inFlight() > 0) {
    m.perform();
    if (m.inFlight() > 0) m.wait(std::chrono::milliseconds(100));
  }
}

// Every test runs on each event loop form of this system.
class HttpMultiTest : public ::testing::TestWithParam<EventLoop::Form> {
 protected:
  bool kernelQueue() const { return GetParam() != EventLoop::Form::poll; }
};

// Exchanges to a host that accepts and never answers run side by side: all
// end at their own time limit, not one limit after another.
TEST_P(HttpMultiTest, SilentExchangesOverlap) {
  testing::SilentServer silent;
  HttpOptions opt;
  opt.timeout = std::chrono::milliseconds(300);
  HttpMulti m(64, GetParam());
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

// The digest retry and the redirect hops go out as httpRequest sends them, and
// the outcome is the same.
TEST_P(HttpMultiTest, SameExchangeAsHttpGet) {
  testing::DigestCamera cam{"root", "pass"};
  testing::HttpServer srv([&](const HttpRequest& req) {
    if (req.target == "/old") return httpReply("HTTP/1.1 302 Found", "", {"Location: /new"});
    return cam.serve(req, [] { return httpReply("HTTP/1.1 200 OK", "model=M1\n"); });
  });
  HttpOptions opt;
  opt.digest = true;
  opt.user = "root";
  opt.password = "pass";

  auto direct = httpRequest(srv.base() + "/old", opt);
  ASSERT_TRUE(direct.ok()) << direct.error().text();
  auto directRequests = srv.requests();

  HttpMulti m(64, GetParam());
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

TEST_P(HttpMultiTest, ExchangesThatCannotStartEndAtOnce) {
  HttpMulti m(64, GetParam());
  std::optional<Result<HttpResponse>> got;
  m.start("desc.xml", {}, [&](Result<HttpResponse> r) { got = std::move(r); });
  ASSERT_TRUE(got.has_value());  // from start, not perform
  EXPECT_FALSE(got->ok());
  EXPECT_EQ(m.inFlight(), 0u);
}

// Handles of ended exchanges serve the next ones: a long run of exchanges
// one after another, each with a digest retry on the same handle, ends
// with the same outcome every time.
TEST_P(HttpMultiTest, HandlesServeOneExchangeAfterAnother) {
  testing::DigestCamera cam{"root", "pass"};
  testing::HttpServer srv([&](const HttpRequest& req) {
    return cam.serve(req, [&] { return httpReply("HTTP/1.1 200 OK", req.target); });
  });
  HttpOptions opt;
  opt.digest = true;
  opt.user = "root";
  opt.password = "pass";
  HttpMulti m(64, GetParam());
  std::vector<std::string> bodies;
  for (int i = 0; i < 20; ++i) {
    m.start(fmt::format("{}/q{}", srv.base(), i), opt, [&](Result<HttpResponse> r) {
      bodies.push_back(r ? fmt::format("{} {}", r->status, r->body) : r.error().text());
    });
    drain(m);
  }
  ASSERT_EQ(bodies.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(bodies[i], fmt::format("200 /q{}", i));
  // Each question: once without credentials, once with; a reused handle
  // sends the first request's header fields as a new one did.
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 40u);
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].header("Authorization").has_value(), i % 2 == 1) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(reqs[i].headers, reqs[0].headers) << i;
    }
  }
}

// libcurl closes the connections it keeps alive inside curl_multi_cleanup,
// and newer versions tell the socket callback there: the multi handle goes
// before what that callback uses, and every kept connection is closed.
TEST_P(HttpMultiTest, GoesWithIdleKeepAliveConnections) {
  HoldingServer srv(true);
  constexpr std::size_t kExchanges = 4;
  std::vector<int> statuses;
  {
    HttpMulti m(64, GetParam());
    for (std::size_t i = 0; i < kExchanges; ++i) {
      m.start(srv.url(), {},
              [&](Result<HttpResponse> r) { statuses.push_back(r ? r->status : -1); });
    }
    drain(m);
    EXPECT_EQ(statuses, std::vector<int>(kExchanges, 200));
    EXPECT_EQ(srv.accepted(), kExchanges);
    EXPECT_EQ(srv.closed(), 0u);  // kept for reuse
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (srv.closed() < kExchanges && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(srv.closed(), kExchanges);
}

// A thousand exchanges wait on hosts that never answer; one more gets its
// answer. libcurl hears only of that one's socket; with a kernel queue the
// loop looks at that socket and the queue's own descriptor, never at the
// thousand; poll() looks at every socket in every wait.
TEST_P(HttpMultiTest, ServesTheReadyOneWithoutWalkingTheIdle) {
  constexpr std::size_t kIdle = 1000;
  // Both ends of every connection are in this process.
  ASSERT_GE(raiseOpenFileLimit(), 2 * kIdle + 64) << "too few descriptors allowed";
  HoldingServer silent(false);
  testing::HttpServer answers(
      [](const HttpRequest&) { return httpReply("HTTP/1.1 200 OK", "ok"); });
  HttpOptions opt;
  opt.timeout = std::chrono::seconds(60);
  HttpMulti m(kIdle + 1, GetParam());
  std::size_t idleEnded = 0;
  for (std::size_t i = 0; i < kIdle; ++i) m.start(silent.url(), opt, [&](auto) { ++idleEnded; });

  // Until every idle exchange is connected and has sent its request: then
  // a wait finds nothing ready.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto before = m.work().served;
    m.perform();
    m.wait(milliseconds(200));
    if (silent.accepted() == kIdle && m.work().served == before) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << silent.accepted() << " connected";
  }

  HttpMulti::Work before = m.work();
  std::optional<Result<HttpResponse>> got;
  m.start(answers.base() + "/", opt, [&](Result<HttpResponse> r) { got = std::move(r); });
  while (!got && std::chrono::steady_clock::now() < until) {
    m.wait(milliseconds(200));
    m.perform();
  }
  ASSERT_TRUE(got && got->ok()) << (got ? got->error().text() : "no outcome");
  EXPECT_EQ((*got)->body, "ok");
  EXPECT_EQ(idleEnded, 0u);
  EXPECT_EQ(m.inFlight(), kIdle);
  std::uint64_t served = m.work().served - before.served;
  std::uint64_t looked = m.work().looked - before.looked;
  EXPECT_GE(served, 2u);  // connected, then the answer
  EXPECT_LE(served, 8u);
  if (kernelQueue()) {
    EXPECT_LE(looked, 4 * served);
  } else {
    EXPECT_GE(looked, kIdle * served);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, HttpMultiTest, ::testing::ValuesIn(EventLoop::forms()),
                         [](const auto& p) { return std::string(EventLoop::name(p.param)); });

}  // namespace
}  // namespace sitekit::net
