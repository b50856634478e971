#include "net/body_budget.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "net/fd.h"
#include "net/http_multi.h"
#include "support/http_server.h"

namespace sitekit::net {
namespace {

// Bodies take bytes in turn; when there is no room, the largest body gives
// way, the newcomer included, and its string is emptied.
TEST(BodyBudget, LargestBodyGivesWay) {
  BodyBudget budget(100);
  std::map<char, std::string> bodies;
  std::map<char, std::unique_ptr<BodyShare>> shares;
  for (char c : std::string("abcdef")) {
    shares[c] = std::make_unique<BodyShare>(&budget, &bodies[c]);
  }
  struct Step {
    char who;
    std::size_t n;
    bool taken;
    std::string dropped;  // every share dropped so far
    std::size_t used;
  } steps[] = {
      {'a', 40, true, "", 40},
      {'b', 30, true, "", 70},
      {'c', 20, true, "", 90},
      {'c', 20, false, "c", 70},  // c would hold 40, as much as a: the newcomer gives way
      {'c', 1, false, "c", 70},   // dropped stays dropped
      {'d', 5, true, "c", 75},
      {'e', 20, true, "c", 95},
      {'d', 10, true, "ac", 65},      // a (40) is larger than d would be (15)
      {'b', 60, false, "abc", 35},    // b would hold 90: the largest
      {'f', 101, false, "abcf", 35},  // more than the whole budget: nobody else pays
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.who << " takes " << s.n);
    bool taken = shares[s.who]->take(s.n);
    if (taken) bodies[s.who].append(s.n, s.who);  // as the client does
    EXPECT_EQ(taken, s.taken);
    std::string dropped;
    for (const auto& [c, share] : shares) {
      if (!share->dropped()) continue;
      dropped += c;
      EXPECT_EQ(share->held(), 0u);
    }
    EXPECT_EQ(dropped, s.dropped);
    EXPECT_EQ(budget.used(), s.used);
  }
  EXPECT_EQ(bodies['a'], "");  // emptied when dropped
  EXPECT_EQ(bodies['d'], std::string(15, 'd'));
  EXPECT_LE(budget.peak(), budget.limit());
  shares.clear();
  EXPECT_EQ(budget.used(), 0u);
}

// Accepts connections on 127.0.0.1 and answers each with a reply whose body
// is announced as 1 MiB, of which only `sent` bytes ever come: the client
// holds them until the exchange ends.
class StallingServer {
 public:
  explicit StallingServer(std::size_t sent) : sent_(sent) {
    listen_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        ::listen(listen_.get(), 16) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    ::shutdown(listen_.get(), SHUT_RDWR);  // ends the accept
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/api/info", port_); }

 private:
  void serve() {
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n";
    reply.append(sent_, 'x');
    for (;;) {
      Fd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) return;
      for (std::size_t off = 0; off < reply.size();) {
        ssize_t n = ::send(conn.get(), reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      conns_.push_back(std::move(conn));  // open until the server goes
    }
  }

  std::size_t sent_;
  std::uint16_t port_ = 0;
  Fd listen_;
  std::vector<Fd> conns_;
  std::thread thread_;
};

// Exchanges whose bodies are larger than the budget lets them hold together
// give way; a small answer that comes meanwhile gets through, and the
// bodies never hold more than the budget.
TEST(BodyBudget, LargeBodiesGiveWayToASmallAnswer) {
  constexpr std::size_t kBig = 200 << 10;
  StallingServer stalling(kBig);
  testing::HttpServer small(
      [](const testing::HttpRequest&) { return testing::httpReply("HTTP/1.1 200 OK", "<info/>"); });
  BodyBudget budget(512 << 10);
  HttpOptions opt;
  opt.timeout = std::chrono::milliseconds(1500);
  opt.budget = &budget;

  HttpMulti m;
  std::vector<std::string> bigErrors;
  for (int i = 0; i < 4; ++i) {
    m.start(stalling.url(), opt, [&](Result<HttpResponse> r) {
      bigErrors.push_back(r ? "answered" : r.error().text());
    });
  }
  // Until the big bodies have come as far as the budget lets them.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (budget.used() < 2 * kBig && std::chrono::steady_clock::now() < until) {
    m.wait(std::chrono::milliseconds(20));
    m.perform();
  }
  std::optional<Result<HttpResponse>> got;
  m.start(small.base() + "/api/info", opt, [&](Result<HttpResponse> r) { got = std::move(r); });
  while (m.inFlight() > 0) {
    m.perform();
    m.wait(std::chrono::milliseconds(50));
  }

  ASSERT_TRUE(got && got->ok()) << (got ? got->error().text() : "no outcome");
  EXPECT_EQ((*got)->body, "<info/>");
  // Four bodies of 200 KiB in 512 KiB: at least two gave way; the others
  // ran into their time limit.
  ASSERT_EQ(bigErrors.size(), 4u);
  int gaveWay = 0;
  for (const auto& e : bigErrors) {
    if (e.find("reply bodies under way exceed 524288 bytes") != std::string::npos) ++gaveWay;
  }
  EXPECT_GE(gaveWay, 2) << fmt::format("{}", fmt::join(bigErrors, "; "));
  EXPECT_LE(budget.peak(), budget.limit());
  EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
}  // namespace sitekit::net
