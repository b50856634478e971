// testNTP against an NTP server of our own on port 123 inside a namespace of
// our own, answering with the variants that real servers won't send.

#include <gtest/gtest.h>

#include <functional>

#include "base/log.h"
#include "net/fd.h"
#include "sitetest/ntp.h"
#include "support/netns.h"
#include "support/udp_server.h"

namespace sitekit::sitetest {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using Edit = std::function<void(Bytes&)>;

void writeU64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

// A good answer to req: stratum 2, reference a minute old, times from now.
Bytes answer(const Bytes& req) {
  Bytes b(48, 0);
  b[0] = 0x24, b[1] = 2, b[3] = 0xec;
  b[12] = 10, b[13] = 79;
  auto now = std::chrono::system_clock::now();
  writeU64(b, 16, toNTPTime(now - 60s));
  std::copy(req.begin() + 40, req.begin() + 48, b.begin() + 24);
  writeU64(b, 32, toNTPTime(now));
  writeU64(b, 40, toNTPTime(now + 1ms));
  return b;
}

struct NtpOutcome {
  Status status;
  std::chrono::steady_clock::duration took{};
  std::string log;
};

// One exchange: the server on [::]:123 (both families) answers the first
// request with answer() after edit, or stays silent when edit is empty.
NtpOutcome exchange(const testing::Netns& ns, const std::string& server, const Edit& edit) {
  testing::UdpServer srv(ns, testing::UdpServer::Bind::dualStack, 123,
                         [&](testing::UdpServer& self, const testing::Datagram& req) {
                           if (req.data.size() != 48 || !edit) return;
                           Bytes b = answer(req.data);
                           edit(b);
                           self.reply(req, b);
                         });
  EXPECT_TRUE(srv.bound());

  NtpOutcome out;
  log::setSink([&](std::string_view l) { out.log += l; });
  std::thread cli = ns.thread([&] {
    auto start = std::chrono::steady_clock::now();
    out.status = testNTP(server);
    out.took = std::chrono::steady_clock::now() - start;
  });
  cli.join();
  log::setSink(nullptr);
  return out;
}

TEST(NTPWire, ServerVariants) {
  SITEKIT_NETNS_OR_SKIP(ns);
  struct Case {
    const char* name;
    const char* server;
    Edit edit;
    const char* want;     // nullptr: OK
    const char* logLine;  // the reason, seen only in the log
  };
  const Edit good = [](Bytes&) {};
  const Case cases[] = {
      {"good over IPv4", "127.0.0.1", good, nullptr, "Querying NTP server '127.0.0.1'"},
      {"good over IPv6", "::1", good, nullptr, "Received response '{"},
      {"a host name by the system's resolver", "localhost", good, nullptr, "Querying NTP server 'localhost'"},
      {"wrong mode", "127.0.0.1", [](Bytes& b) { b[0] = 0x23; }, "error querying NTP server",
       "invalid mode in response"},
      {"zero transmit time", "127.0.0.1", [](Bytes& b) { writeU64(b, 40, 0); },
       "error querying NTP server", "invalid transmit time in response"},
      {"origin mismatch", "127.0.0.1", [](Bytes& b) { b[31] ^= 1; }, "error querying NTP server",
       "server response mismatch"},
      {"received after sent", "127.0.0.1", [](Bytes& b) { b[32] += 1; }, "error querying NTP server",
       "server clock ticked backwards"},
      {"short reply", "127.0.0.1", [](Bytes& b) { b.resize(40); }, "error querying NTP server",
       "short NTP response"},
      {"kiss-o'-death", "::1", [](Bytes& b) { b[1] = 0, b[12] = 'R', b[13] = 'A', b[14] = 'T', b[15] = 'E'; },
       "kiss of death received: RATE", "kiss of death received: RATE"},
      {"leap 3", "127.0.0.1", [](Bytes& b) { b[0] = 0xe4; }, "invalid leap second", "invalid leap second"},
  };
  for (const auto& c : cases) {
    NtpOutcome out = exchange(ns, c.server, c.edit);
    if (c.want == nullptr) {
      EXPECT_TRUE(out.status.ok()) << c.name << ": " << out.status.error().text();
    } else {
      ASSERT_FALSE(out.status.ok()) << c.name;
      EXPECT_EQ(out.status.error().text(), c.want) << c.name;
    }
    EXPECT_NE(out.log.find(c.logLine), std::string::npos) << c.name << "\n" << out.log;
  }
}

TEST(NTPWire, SilentServerFailsAtTheDeadline) {
  SITEKIT_NETNS_OR_SKIP(ns);
  NtpOutcome out = exchange(ns, "127.0.0.1", nullptr);
  ASSERT_FALSE(out.status.ok());
  EXPECT_EQ(out.status.error().text(), "error querying NTP server");
  EXPECT_GT(out.took, 4s);
  EXPECT_LT(out.took, 8s);
  EXPECT_NE(out.log.find("read from 127.0.0.1:123: i/o timeout"), std::string::npos) << out.log;
}

}  // namespace
}  // namespace sitekit::sitetest
