// testDNS against a DNS server of our own on port 53 inside a namespace of
// our own, answering with what real servers seldom send.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <variant>

#include "base/log.h"
#include "net/dns_test_wire.h"
#include "sitetest/dns.h"
#include "support/netns.h"
#include "support/udp_server.h"

namespace sitekit::sitetest {
namespace {

using namespace std::chrono_literals;
using net::dns::testing::Wire;
using testing::Bytes;

const std::string queriedName = "gcp.example.net";
const std::vector<std::string> expected = {"203.0.113.20", "203.0.113.21", "203.0.113.22"};

struct A {
  const char* ip;
};
struct CNAME {
  const char* target;
};
using Answer = std::variant<A, CNAME>;

// A reply to query: its ID plus idDelta, its question, then the answers
// (owner names compressed to the question's).
Bytes replyTo(const Bytes& query, const std::vector<Answer>& answers, unsigned idDelta = 0,
              unsigned rcode = 0) {
  unsigned id = ((query[0] << 8) | query[1]) + idDelta;
  Wire w;
  w.header(id & 0xffff, 0x8180 | rcode, 1, static_cast<unsigned>(answers.size()), 0, 0);
  w.b.insert(w.b.end(), query.begin() + 12, query.end());
  for (const auto& a : answers) {
    w.ptr(12);
    if (const auto* cname = std::get_if<CNAME>(&a)) {
      Wire target;
      target.name(cname->target);
      w.rr(5, 1, 60, target.size());
      w.b.insert(w.b.end(), target.b.begin(), target.b.end());
    } else {
      unsigned o[4];
      std::sscanf(std::get<A>(a).ip, "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]);
      w.rr(1, 1, 60, 4).raw({o[0], o[1], o[2], o[3]});
    }
  }
  return w.b;
}

struct DnsOutcome {
  Status status;
  Bytes query;
  std::chrono::steady_clock::duration took{};
  std::string log;
};

// One test run against a server that answers with make(query), or stays
// silent when make is empty.
DnsOutcome run(const testing::Netns& ns, const std::string& server,
            const std::function<Bytes(const Bytes&)>& make) {
  DnsOutcome out;
  testing::UdpServer srv(ns, testing::UdpServer::Bind::dualStack, 53,
                         [&](testing::UdpServer& self, const testing::Datagram& q) {
                           out.query = q.data;
                           if (make && q.data.size() > 12) self.reply(q, make(q.data));
                         });
  EXPECT_TRUE(srv.bound());
  log::setSink([&](std::string_view l) { out.log += l; });
  std::thread cli = ns.thread([&] {
    auto start = std::chrono::steady_clock::now();
    out.status = testDNS(server, queriedName, expected);
    out.took = std::chrono::steady_clock::now() - start;
  });
  cli.join();
  log::setSink(nullptr);
  srv.stop();
  return out;
}

TEST(DNSWire, QueryOnTheWire) {
  SITEKIT_NETNS_OR_SKIP(ns);
  DnsOutcome a = run(ns, "127.0.0.1", [](const Bytes& q) { return replyTo(q, {A{"203.0.113.21"}}); });
  DnsOutcome b = run(ns, "127.0.0.1", [](const Bytes& q) { return replyTo(q, {A{"203.0.113.21"}}); });
  ASSERT_TRUE(a.status.ok()) << a.status.error().text();
  ASSERT_GE(a.query.size(), 12u);
  // Only the ID is left open: RD set, one question, no EDNS0 record.
  Bytes want = Wire{}.header(0, 0x0100, 1, 0, 0, 0).name(queriedName).u16(1).u16(1).b;
  Bytes got = a.query;
  EXPECT_NE(Bytes(got.begin(), got.begin() + 2), Bytes(b.query.begin(), b.query.begin() + 2));
  got[0] = got[1] = 0;
  EXPECT_EQ(got, want);
  EXPECT_NE(a.log.find("Querying DNS server '127.0.0.1:53' for A records for host 'gcp.example.net'"),
            std::string::npos) << a.log;
  EXPECT_NE(a.log.find("Received A record '203.0.113.21'"), std::string::npos);
}

TEST(DNSWire, Replies) {
  SITEKIT_NETNS_OR_SKIP(ns);
  const std::string noIPs = "DNS server returned no IPs for 'gcp.example.net'";
  const std::string invalid = "'gcp.example.net' resolved to an invalid IP '10.9.9.9'";
  struct Case {
    const char* name;
    std::string server;
    std::function<Bytes(const Bytes&)> make;
    std::string want;  // empty: OK
  };
  const Case cases[] = {
      {"all expected", "127.0.0.1",
       [](const Bytes& q) { return replyTo(q, {A{"203.0.113.22"}, A{"203.0.113.20"}, A{"203.0.113.21"}}); }, ""},
      {"a subset", "127.0.0.1", [](const Bytes& q) { return replyTo(q, {A{"203.0.113.20"}}); }, ""},
      {"over IPv6", "::1", [](const Bytes& q) { return replyTo(q, {A{"203.0.113.20"}}); }, ""},
      {"a CNAME ahead of the A records is skipped", "127.0.0.1",
       [](const Bytes& q) { return replyTo(q, {CNAME{"lb.example.net"}, A{"203.0.113.20"}}); }, ""},
      {"good then bad", "127.0.0.1",
       [](const Bytes& q) { return replyTo(q, {A{"203.0.113.20"}, A{"10.9.9.9"}}); }, invalid},
      {"bad then good", "127.0.0.1",
       [](const Bytes& q) { return replyTo(q, {A{"10.9.9.9"}, A{"203.0.113.20"}}); }, invalid},
      {"text comparison", "127.0.0.1",
       [](const Bytes& q) { return replyTo(q, {A{"203.0.113.2"}}); },
       "'gcp.example.net' resolved to an invalid IP '203.0.113.2'"},
      {"empty answer, NXDOMAIN", "127.0.0.1", [](const Bytes& q) { return replyTo(q, {}, 0, 3); }, noIPs},
      {"a CNAME alone names no address", "127.0.0.1",
       [](const Bytes& q) { return replyTo(q, {CNAME{"lb.example.net"}}); }, noIPs},
      {"another ID", "127.0.0.1",
       [](const Bytes& q) { return replyTo(q, {A{"203.0.113.20"}}, 1); }, "error sending DNS query"},
      {"shorter than a header", "127.0.0.1", [](const Bytes& q) { return Bytes(q.begin(), q.begin() + 11); },
       "error sending DNS query"},
      {"answer cut short", "::1",
       [](const Bytes& q) {
         Bytes b = replyTo(q, {A{"203.0.113.20"}});
         b.pop_back();
         return b;
       },
       "error sending DNS query"},
  };
  for (const auto& c : cases) {
    DnsOutcome out = run(ns, c.server, c.make);
    if (c.want.empty()) {
      EXPECT_TRUE(out.status.ok()) << c.name << ": " << out.status.error().text() << "\n" << out.log;
    } else {
      ASSERT_FALSE(out.status.ok()) << c.name;
      EXPECT_EQ(out.status.error().text(), c.want) << c.name;
    }
  }
  DnsOutcome v6 = run(ns, "::1", [](const Bytes& q) { return replyTo(q, {A{"203.0.113.20"}}); });
  EXPECT_NE(v6.log.find("Querying DNS server '[::1]:53'"), std::string::npos) << v6.log;
}

TEST(DNSWire, SilentServerFailsAfterTheReadLimit) {
  SITEKIT_NETNS_OR_SKIP(ns);
  DnsOutcome out = run(ns, "127.0.0.1", nullptr);
  ASSERT_FALSE(out.status.ok());
  EXPECT_EQ(out.status.error().text(), "error sending DNS query");
  EXPECT_GT(out.took, 1500ms);
  EXPECT_LT(out.took, 4s);
}

}  // namespace
}  // namespace sitekit::sitetest
