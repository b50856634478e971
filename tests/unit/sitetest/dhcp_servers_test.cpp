// The DHCP-servers check over loopback: a responder answers the request
// from several sockets, as several servers on one network would.
#include "sitetest/dhcp_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <thread>

#include <gtest/gtest.h>

#include "net/fd.h"
#include "support/sockets.h"

namespace sitekit::sitetest {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

net::Fd loopbackUDP() {
  net::Fd fd = testing::testSocket(AF_INET, SOCK_DGRAM);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

sockaddr_in nameOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return sa;
}

// One answer the responder sends.
struct Answer {
  int serverId;        // option 54 = 10.0.<serverId / 256>.<serverId % 256>; 0: none
  int offered;         // yiaddr = 10.0.1.<offered>
  int type = 2;        // option 53
  bool ownXid = true;  // for the request, or for another client
};

Bytes reply(const Answer& a, const std::uint8_t* xid) {
  Bytes b(240, 0);
  b[0] = 2;
  for (int i = 0; i < 4; ++i) b[4 + i] = a.ownXid ? xid[i] : static_cast<std::uint8_t>(~xid[i]);
  b[16] = 10, b[17] = 0, b[18] = 1, b[19] = static_cast<std::uint8_t>(a.offered);
  b[236] = 99, b[237] = 130, b[238] = 83, b[239] = 99;
  Bytes opts = {53, 1, static_cast<std::uint8_t>(a.type)};
  if (a.serverId != 0)
    opts.insert(opts.end(), {54, 4, 10, 0, static_cast<std::uint8_t>(a.serverId >> 8),
                             static_cast<std::uint8_t>(a.serverId)});
  opts.push_back(255);
  b.insert(b.end(), opts.begin(), opts.end());
  return b;
}

// Takes one request on its socket and sends the answers to its sender.
class Responder {
 public:
  explicit Responder(std::vector<Answer> answers)
      : sock_(loopbackUDP()), addr_(nameOf(sock_.get())) {
    thread_ = std::thread([this, answers = std::move(answers)] {
      std::array<std::uint8_t, 600> buf{};
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(sock_.get(), buf.data(), buf.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
      if (n != 272) return;
      for (std::size_t i = 0; i < answers.size(); ++i) {
        Bytes b = reply(answers[i], buf.data() + 4);
        ::sendto(sock_.get(), b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        // A flood in bursts, so that the client's buffer never overflows.
        if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~Responder() { thread_.join(); }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  const sockaddr_in& address() const { return addr_; }

 private:
  net::Fd sock_;
  sockaddr_in addr_;
  std::thread thread_;
};

TEST(DHCPServers, OffersForTheRequestAreCountedPerServer) {
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    Verdict verdict;
    std::string reason;
  };
  std::vector<Answer> flood;
  for (int i = 1; i <= 40; ++i) flood.push_back({i, i});
  const Case cases[] = {
      {"nobody answers", {}, Verdict::fail, "no DHCP server answered"},
      {"one server, its offer repeated", {{1, 50}, {1, 50}}, Verdict::ok, ""},
      {"others' offers, ACKs and NAKs are no servers",
       {{1, 50}, {2, 60, 2, false}, {3, 70, 5}, {4, 80, 6}},
       Verdict::ok,
       ""},
      {"a second server; one without option 54 is named by its sender",
       {{1, 50}, {0, 60}},
       Verdict::warn,
       "2 DHCP servers answered: 10.0.0.1 offered 10.0.1.50, 127.0.0.1 offered 10.0.1.60"},
      {"a flood of servers", flood, Verdict::warn,
       "40 DHCP servers answered: 10.0.0.1 offered 10.0.1.1, 10.0.0.2 offered 10.0.1.2, "
       "10.0.0.3 offered 10.0.1.3, 10.0.0.4 offered 10.0.1.4 and 36 more not shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net::Fd client = loopbackUDP();
    Responder r(c.answers);
    auto t0 = std::chrono::steady_clock::now();
    Finding f = surveyDHCPServersOn(client.get(), r.address(), 300ms);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms)
        << "offers are collected for the whole window";
    EXPECT_EQ(f.verdict, c.verdict);
    EXPECT_EQ(f.reason, c.reason);
  }
}

// Past the servers it remembers, the check counts no more: one server
// repeating its offer is not many servers, and the reason says "more than".
TEST(DHCPServers, PastTheBoundServersAreNotCountedByTheirOffers) {
  std::vector<Answer> flood;
  for (int i = 1; i <= static_cast<int>(dhcpServersTracked) + 1; ++i) flood.push_back({i, i % 250});
  flood.push_back(flood.back());
  flood.push_back(flood.back());
  flood.push_back({static_cast<int>(dhcpServersTracked) + 2, 7});
  net::Fd client = loopbackUDP();
  const int bytes = 4 << 20;  // as much as the system allows: the flood comes at once
  ::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  Responder r(flood);
  Finding f = surveyDHCPServersOn(client.get(), r.address(), 1500ms);
  EXPECT_EQ(f.verdict, Verdict::warn);
  EXPECT_EQ(f.reason,
            "more than 1024 DHCP servers answered: 10.0.0.1 offered 10.0.1.1, 10.0.0.2 offered "
            "10.0.1.2, 10.0.0.3 offered 10.0.1.3, 10.0.0.4 offered 10.0.1.4 and more not shown");
  EXPECT_EQ(f.details.size(), dhcpServersTracked);
}

TEST(DHCPServers, DetailNamesEachServerOnce) {
  Finding f =
      judgeOffers({{"10.0.0.1", "10.0.1.50", true}, {"192.168.1.1", "192.168.1.20", false}});
  EXPECT_EQ(f.verdict, Verdict::warn);
  EXPECT_EQ(f.reason,
            "2 DHCP servers answered: 10.0.0.1 offered 10.0.1.50, 192.168.1.1 offered "
            "192.168.1.20");
  ASSERT_EQ(f.details.size(), 2u);
  EXPECT_EQ(f.details[1], (model::TestDetail{{"server", "192.168.1.1"},
                                  {"identified_by", "sender address"},
                                  {"offered", "192.168.1.20"}}));
}

}  // namespace
}  // namespace sitekit::sitetest
