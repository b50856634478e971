// The endpoint and remote-manager tests against loopback listeners, and the
// connect deadline against an address that swallows every SYN (inside a
// namespace of our own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "net/fd.h"
#include "sitetest/endpoints.h"
#include "sitetest/remote_mgr.h"
#include "support/netns.h"
#include "support/sockets.h"

namespace sitekit::sitetest {
namespace {

using namespace std::chrono_literals;

// A TCP socket bound to ip:port (0: any port); listening unless closedPort,
// in which case it only holds the port so that connects are refused.
struct Peer {
  net::Fd fd;
  std::uint16_t port = 0;

  Peer(const char* ip, std::uint16_t wantPort, bool closedPort = false)
      : fd(testing::testSocket(AF_INET, SOCK_STREAM)) {
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wantPort);
    ::inet_pton(AF_INET, ip, &sa.sin_addr);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << ip;
    if (!closedPort) {
      EXPECT_EQ(::listen(fd.get(), 8), 0);
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }

  // Connections taken from the queue; each must have been closed by the
  // client without a single octet sent.
  int acceptedSilent() {
    int n = 0;
    for (;;) {
      net::Fd c = testing::acceptConnection(fd.get(), true);
      if (!c) return n;
      char b;
      // The client closes at once; wait briefly for its FIN.
      for (int i = 0; i < 100; ++i) {
        ssize_t r = ::recv(c.get(), &b, 1, 0);
        if (r == 0) break;
        EXPECT_LT(r, 0) << "the test sent data";
        ::usleep(10'000);
      }
      ++n;
    }
  }
};

struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() { log::setSink([this](std::string_view l) { lines.emplace_back(l); }); }
  ~LogCapture() { log::setSink(nullptr); }
  bool has(std::string_view s) const {
    for (const auto& l : lines) {
      if (l.find(s) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(Endpoints, AllListeningPassesAndNothingIsSent) {
  Peer a("127.0.0.1", 0);
  Peer b("127.0.0.2", a.port);
  LogCapture log;
  Status s = testEndpoints({"127.0.0.1", "127.0.0.2"}, a.port);
  EXPECT_TRUE(s.ok()) << s.error().text();
  ::fcntl(a.fd.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(b.fd.get(), F_SETFL, O_NONBLOCK);
  EXPECT_EQ(a.acceptedSilent(), 1);
  EXPECT_EQ(b.acceptedSilent(), 1);
  EXPECT_TRUE(log.has(fmt::format("Connecting to endpoint 127.0.0.2:{}", a.port)));

  EXPECT_TRUE(testEndpoints({}, 443).ok()) << "an empty list succeeds";
}

TEST(Endpoints, StopsAtTheFirstFailureAndNamesIt) {
  Peer first("127.0.0.1", 0);
  Peer refused("127.0.0.2", first.port, /*closedPort=*/true);
  Peer third("127.0.0.3", first.port);
  Status s = testEndpoints({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, first.port);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), fmt::format("error connecting to endpoint 127.0.0.2:{}", first.port));
  ::fcntl(third.fd.get(), F_SETFL, O_NONBLOCK);
  EXPECT_EQ(third.acceptedSilent(), 0) << "addresses after a failure are not tried";

  s = testEndpoints({"::1"}, 443);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "error connecting to endpoint [::1]:443") << "IPv4 only";
}

TEST(RemoteMgr, ConnectsOverIPv4Only) {
  Peer mgr("127.0.0.1", 0);
  LogCapture log;
  EXPECT_TRUE(testRemoteMgr("127.0.0.1", mgr.port).ok());
  EXPECT_TRUE(log.has(fmt::format("Connecting to remote manager at 127.0.0.1:{}", mgr.port)));
  ::fcntl(mgr.fd.get(), F_SETFL, O_NONBLOCK);
  EXPECT_EQ(mgr.acceptedSilent(), 1);

  Peer closed("127.0.0.1", 0, /*closedPort=*/true);
  EXPECT_EQ(testRemoteMgr("127.0.0.1", closed.port).error().text(),
            fmt::format("error connecting to remote manager 127.0.0.1:{}", closed.port));
  EXPECT_EQ(testRemoteMgr("::1", 2375).error().text(), "error connecting to remote manager [::1]:2375");
  EXPECT_EQ(testRemoteMgr("2001:db8::1", 2375).error().text(),
            "error connecting to remote manager [2001:db8::1]:2375");
}

TEST(Endpoints, ConnectDeadline) {
  SITEKIT_NETNS_OR_SKIP(ns);
  // 10.78.0.9 has a fixed neighbour entry behind a veth end with no address:
  // SYNs leave and nothing ever answers.
  ASSERT_TRUE(ns.ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}));
  ASSERT_TRUE(ns.ip({"addr", "add", "10.78.0.1/24", "dev", "v0"}));
  ASSERT_TRUE(ns.ip({"link", "set", "v0", "up"}));
  ASSERT_TRUE(ns.ip({"link", "set", "v1", "up"}));
  ASSERT_TRUE(ns.ip({"neigh", "add", "10.78.0.9", "lladdr", "02:00:00:00:00:09", "dev", "v0", "nud",
                     "permanent"}));
  Status s;
  auto took = std::chrono::steady_clock::duration{};
  std::thread t = ns.thread([&] {
    auto start = std::chrono::steady_clock::now();
    s = testEndpoints({"10.78.0.9", "10.78.0.1"}, 443);
    took = std::chrono::steady_clock::now() - start;
  });
  t.join();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "error connecting to endpoint 10.78.0.9:443");
  EXPECT_GT(took, 4s);
  EXPECT_LT(took, 8s);
}

}  // namespace
}  // namespace sitekit::sitetest
