// testDHCP against a DHCP server of our own that sends what real servers
// won't. Client and server sit in two namespaces of their own joined by a
// veth pair, so the broadcast never reaches the machine's network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/log.h"
#include "net/fd.h"
#include "sitetest/dhcp.h"
#include "sitetest/dhcp_servers.h"
#include "sitetest/dhcp_socket.h"
#include "support/netns.h"
#include "support/udp_server.h"
#include "support/sockets.h"

namespace sitekit::sitetest {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A BOOTREPLY to the given DISCOVER with these options (cookie included).
Bytes reply(const Bytes& discover, const Bytes& opts, std::uint8_t xidFlip = 0) {
  Bytes b(240, 0);
  b[0] = 2, b[1] = 1, b[2] = 6;
  std::copy(discover.begin() + 4, discover.begin() + 8, b.begin() + 4);
  b[7] ^= xidFlip;
  b[16] = 10, b[17] = 77, b[18] = 0, b[19] = 100;  // yiaddr
  std::copy(discover.begin() + 28, discover.begin() + 44, b.begin() + 28);
  b[236] = 99, b[237] = 130, b[238] = 83, b[239] = 99;
  b.insert(b.end(), opts.begin(), opts.end());
  return b;
}

using Script = std::vector<std::function<Bytes(const Bytes& discover)>>;

struct Outcome {
  Result<std::string> result = Error("not run");
  Clock::duration took{};
  std::vector<std::string> log;
  std::size_t count(std::string_view s) const {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.find(s) != std::string::npos; });
  }
};

class DHCPWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    client_ = testing::Netns::create(&why);
    if (!client_) GTEST_SKIP() << "no network namespace: " << why;
    server_ = testing::Netns::create(&why);
    ASSERT_TRUE(server_) << why;
    ASSERT_TRUE(client_->ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns",
                             server_->path()}));
    ASSERT_TRUE(client_->ip({"addr", "add", "10.77.0.2/24", "dev", "v0"}));
    ASSERT_TRUE(client_->ip({"link", "set", "v0", "up"}));
    ASSERT_TRUE(client_->ip({"route", "add", "default", "via", "10.77.0.1"}));
    ASSERT_TRUE(server_->ip({"addr", "add", "10.77.0.1/24", "dev", "v1"}));
    ASSERT_TRUE(server_->ip({"link", "set", "v1", "up"}));
    ASSERT_TRUE(server_->ip({"route", "add", "default", "via", "10.77.0.2"}));
    ASSERT_TRUE(client_->waitRunning("v0"));
    ASSERT_TRUE(server_->waitRunning("v1"));
  }

  // Runs testDHCP in the client namespace. The server answers the DISCOVER
  // with the script's datagrams, in order, broadcast to port 68; with
  // spamEvery, it then repeats the first one until the test ends (12 s at most).
  Outcome run(const Script& script, std::chrono::milliseconds spamEvery = 0ms) {
    testing::UdpServer server(*server_, testing::UdpServer::Bind::ipv4Broadcast, 67,
                              [&](testing::UdpServer& srv, const testing::Datagram& discover) {
                                if (discover.data.size() < 44) return;
                                for (const auto& make : script) srv.broadcast(68, make(discover.data));
                                // Capped, so that a client whose deadline moves fails the
                                // test instead of hanging it.
                                const auto until = Clock::now() + 12s;
                                while (spamEvery > 0ms && !srv.stopping() && Clock::now() < until) {
                                  std::this_thread::sleep_for(spamEvery);
                                  srv.broadcast(68, script.front()(discover.data));
                                }
                              });
    EXPECT_TRUE(server.bound());

    Outcome out;
    log::setSink([&](std::string_view l) { out.log.emplace_back(l); });
    std::thread client = client_->thread([&] {
      auto start = Clock::now();
      out.result = testDHCP();
      out.took = Clock::now() - start;
    });
    client.join();
    log::setSink(nullptr);
    return out;
  }

  // A socket bound to port 68 in the client namespace, so that the client's own bind fails.
  net::Fd holdPort68() {
    net::Fd holder;
    client_->thread([&] {
      holder = testing::testSocket(AF_INET, SOCK_DGRAM);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(68);
      ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    }).join();
    return holder;
  }

  std::optional<testing::Netns> client_, server_;
};

const Bytes offerDNS53 = {53, 1, 2, 6, 8, 10, 77, 0, 53, 10, 77, 0, 54, 255};

TEST_F(DHCPWire, IgnoresWhatIsNotItsOfferThenTakesTheFirstServer) {
  Outcome out = run({
      [](const Bytes&) { return Bytes(300, 0xab); },
      [](const Bytes&) { return Bytes(5, 2); },
      [](const Bytes& d) { return reply(d, offerDNS53, 1); },                      // other xid
      [](const Bytes& d) { return reply(d, {53, 1, 5, 6, 4, 10, 77, 0, 9, 255}); },  // DHCPACK
      [](const Bytes& d) { return reply(d, offerDNS53); },
      [](const Bytes& d) { return reply(d, {53, 1, 2, 6, 4, 10, 77, 0, 99, 255}); },
  });
  ASSERT_TRUE(out.result.ok()) << out.result.error().text();
  EXPECT_EQ(*out.result, "10.77.0.53");
  EXPECT_EQ(out.count("Ignoring invalid UDP packet"), 4u);
  for (const char* line :
       {"Binding to UDP address 0.0.0.0:68", "Setting socket timeout to 5s",
        "Sending DHCP request to 255.255.255.255:67", "Reading from socket",
        "Received 300 byte UDP packet", "Received 5 byte UDP packet", "Message type: 5, xId: [",
        "Returning DNS server: 10.77.0.53", "Closing socket"}) {
    EXPECT_GE(out.count(line), 1u) << line;
  }
  EXPECT_EQ(out.count("Message type:"), 4u) << "the 5-octet datagram is not parsed";
}

TEST_F(DHCPWire, OfferOptionsDecideTheServer) {
  // Options of the first offer, and what the test makes of them.
  // A 700-octet offer: type, PADs, and option 6 at the given octet.
  auto longOffer = [](std::size_t opt6At) {
    Bytes o(460, 0);
    o[0] = 53, o[1] = 1, o[2] = 2;
    const Bytes opt6 = {6, 4, 10, 77, 0, 53};
    std::copy(opt6.begin(), opt6.end(), o.begin() + static_cast<long>(opt6At - 240));
    return o;
  };

  struct Case {
    const char* name;
    Bytes opts;
    const char* want;
  };
  const Case cases[] = {
      {"a cut-short options area keeps what came before",
       {53, 1, 2, 6, 4, 10, 77, 0, 53, 15, 50, 'l', 'a', 'b'}, "10.77.0.53"},
      {"a repeated code: the later one counts",
       {53, 1, 2, 6, 4, 10, 77, 0, 9, 6, 4, 10, 77, 0, 53, 255}, "10.77.0.53"},
      {"a longer datagram is read up to 576 octets", longOffer(570), "10.77.0.53"},
      {"option 6 crossing octet 576", longOffer(572), "DHCP response did not contain a DNS server"},
      {"option 6 of three octets", {53, 1, 2, 6, 3, 10, 77, 0, 255},
       "DHCP response did not contain a DNS server"},
  };
  for (const auto& c : cases) {
    SetUp();  // fresh namespaces per case: the port and the window are the test's alone
    Outcome out = run({[&](const Bytes& d) { return reply(d, c.opts); }});
    const std::string got = out.result.ok() ? *out.result : out.result.error().text();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(DHCPWire, FirstOfferWithoutDNSServerFailsAtOnce) {
  Outcome out = run({
      [](const Bytes& d) { return reply(d, {53, 1, 2, 3, 4, 10, 77, 0, 1, 255}); },
      [](const Bytes& d) { return reply(d, offerDNS53); },
  });
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error().text(), "DHCP response did not contain a DNS server");
  EXPECT_LT(out.took, 3s);
  EXPECT_EQ(out.count("Closing socket"), 1u);
}

TEST_F(DHCPWire, DeadlineHoldsWhileJunkKeepsComing) {
  Outcome out = run({[](const Bytes& d) { return reply(d, offerDNS53, 1); }}, 200ms);
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error().text(), "DHCP server did not respond");
  EXPECT_GT(out.took, 4s);
  EXPECT_LT(out.took, 8s);
  EXPECT_GE(out.count("Ignoring invalid UDP packet"), 10u);
}

TEST_F(DHCPWire, PortInUse) {
  net::Fd holder = holdPort68();
  Outcome out = run({});
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error().text(), "error binding to local UDP port 68");
  EXPECT_EQ(out.count("Closing socket"), 1u);
  EXPECT_EQ(out.count("Sending DHCP request"), 0u);
}

TEST_F(DHCPWire, SecondRequestGoesOutOnTheSocketOpenedEarly) {
  // The DHCP test closes its handle; the DHCP-servers check still has the
  // port-68 socket and asks again with a fresh xid.
  std::vector<Bytes> xids;
  // One server answers the first DISCOVER it gets; a fresh one serves each step.
  auto answering = [&] {
    return std::make_unique<testing::UdpServer>(
        *server_, testing::UdpServer::Bind::ipv4Broadcast, 67,
        [&](testing::UdpServer& srv, const testing::Datagram& discover) {
          if (discover.data.size() < 44) return;
          xids.emplace_back(discover.data.begin() + 4, discover.data.begin() + 8);
          srv.broadcast(68, reply(discover.data, offerDNS53));
        });
  };
  Result<std::string> dns = Error("not run");
  Finding f;
  auto first = answering();
  ASSERT_TRUE(first->bound());
  client_->thread([&] {
    DHCPSocket::OpenEarly(true);
    dns = testDHCP();
  }).join();
  first.reset();
  auto second = answering();
  ASSERT_TRUE(second->bound());
  client_->thread([&] { f = surveyDHCPServers(); }).join();
  ASSERT_TRUE(dns.ok()) << dns.error().text();
  EXPECT_EQ(f.verdict, Verdict::ok) << f.reason;
  ASSERT_EQ(f.details.size(), 1u);
  EXPECT_EQ(f.details[0][0].second, "10.77.0.1") << "named by its address: no option 54";
  EXPECT_EQ(f.details[0][2].second, "10.77.0.100");
  ASSERT_EQ(xids.size(), 2u);
  EXPECT_NE(xids[0], xids[1]);

  // Without the socket (the port was taken), the check fails as the DHCP test does.
  net::Fd holder = holdPort68();
  client_->thread([&] {
    DHCPSocket::OpenEarly(true);
    (void)testDHCP();
    f = surveyDHCPServers();
  }).join();
  EXPECT_EQ(f.verdict, Verdict::fail);
  EXPECT_EQ(f.reason, "error binding to local UDP port 68");
}

}  // namespace
}  // namespace sitekit::sitetest
