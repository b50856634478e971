#include "sitetest/dhcp.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "sitetest/dhcp_socket.h"

namespace sitekit::sitetest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A datagram: 240 octets of fixed fields (xid at 4..7), then opts as given.
Bytes datagram(const Bytes& opts, std::array<std::uint8_t, 4> xid = {1, 2, 3, 4}) {
  Bytes b(240, 0);
  std::copy(xid.begin(), xid.end(), b.begin() + 4);
  b.insert(b.end(), opts.begin(), opts.end());
  return b;
}

TEST(DHCPRequest, DiscoverOctetForOctet) {
  Bytes want(272, 0);
  want[0] = 1, want[1] = 1, want[2] = 6;
  want[10] = 0x80;
  const Bytes hw = {0x02, 0x53, 0x4b, 0x80, 0x00, 0x00};
  std::copy(hw.begin(), hw.end(), want.begin() + 28);
  const Bytes tail = {99, 130, 83, 99, 53, 1, 1, 255};
  std::copy(tail.begin(), tail.end(), want.begin() + 236);

  Bytes a = createRequest(), b = createRequest();
  ASSERT_EQ(a.size(), 272u);
  EXPECT_NE(Bytes(a.begin() + 4, a.begin() + 8), Bytes(b.begin() + 4, b.begin() + 8))
      << "the xid is fresh for every request";
  std::fill(a.begin() + 4, a.begin() + 8, 0);
  EXPECT_EQ(a, want);
}

TEST(DHCPOptions, ReaderRules) {
  struct Case {
    const char* name;
    Bytes pkt;
    DHCPOptions want;
  };
  const Case cases[] = {
      {"exactly 240 octets: no options", Bytes(240, 0), {}},
      {"241 octets: one lone octet is no option", datagram({53}), {}},
      {"pad octets are skipped", datagram({0, 0, 53, 1, 2, 0, 6, 4, 10, 0, 0, 1}),
       {{53, {2}}, {6, {10, 0, 0, 1}}}},
      {"end stops the walk", datagram({53, 1, 2, 255, 6, 4, 10, 0, 0, 1}), {{53, {2}}}},
      {"a truncated option keeps what came before", datagram({53, 1, 2, 6, 4, 10, 0, 0}),
       {{53, {2}}}},
      {"a later code replaces an earlier one", datagram({6, 4, 10, 0, 0, 1, 6, 4, 10, 0, 0, 2}),
       {{6, {10, 0, 0, 2}}}},
      {"zero-length option", datagram({12, 0, 53, 1, 2}), {{12, {}}, {53, {2}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(readOptions(c.pkt), c.want) << c.name;

  // The sname and file fields are never read as options, nor is the cookie checked.
  Bytes pkt = datagram({53, 1, 2});
  pkt[44] = 6, pkt[45] = 4, pkt[46] = 10;
  EXPECT_EQ(readOptions(pkt), (DHCPOptions{{53, {2}}}));
}

TEST(DHCPOptions, MessageTypeAndDNSServer) {
  EXPECT_EQ(getMessageType({{53, {2}}}), 2);
  EXPECT_EQ(getMessageType({{53, {2, 2}}}), 0);
  EXPECT_EQ(getMessageType({{53, {}}}), 0);
  EXPECT_EQ(getMessageType({}), 0);

  EXPECT_EQ(getDNSServerOpt({{6, {10, 0, 0, 53, 10, 0, 0, 54}}}), "10.0.0.53");
  EXPECT_EQ(getDNSServerOpt({{6, {255, 0, 9, 1}}}), "255.0.9.1");
  EXPECT_EQ(getDNSServerOpt({{6, {10, 0, 0}}}), "") << "shorter than an address counts as absent";
  EXPECT_EQ(getDNSServerOpt({{53, {2}}}), "");
}

TEST(DHCPResponse, OnlyAnOfferForOurXid) {
  const Bytes xid = {1, 2, 3, 4};
  const Bytes offer = datagram({53, 1, 2, 6, 4, 10, 0, 0, 53, 255});
  struct Case {
    const char* name;
    Bytes buf;
    std::size_t n;
    Bytes reqXId;
    bool accepted;
  };
  const Case cases[] = {
      {"offer", offer, offer.size(), xid, true},
      {"n below 8 even with a full buffer", offer, 7, xid, false},
      {"n cuts the options off", offer, 240, xid, false},
      {"n past a buffer of five octets", Bytes{2, 1, 6, 0, 1}, 576, xid, false},
      {"n past a buffer of seven octets", Bytes{2, 1, 6, 0, 1, 2, 3}, 300, xid, false},
      {"another xid", offer, offer.size(), {1, 2, 3, 5}, false},
      {"request xid of three octets", offer, offer.size(), {1, 2, 3}, false},
      {"DHCPACK", datagram({53, 1, 5, 6, 4, 10, 0, 0, 53}), 249, xid, false},
      {"type option two octets long", datagram({53, 2, 2, 0}), 244, xid, false},
      {"no type option", datagram({6, 4, 10, 0, 0, 53}), 246, xid, false},
  };
  for (const auto& c : cases) {
    auto got = parseResponse(c.buf, c.n, c.reqXId);
    EXPECT_EQ(got.has_value(), c.accepted) << c.name;
    if (got && c.accepted) {
      EXPECT_EQ(getDNSServerOpt(*got), "10.0.0.53");
    }
  }
}

TEST(DHCPResponse, LogsTypeAndXid) {
  std::vector<std::string> lines;
  log::setSink([&](std::string_view s) { lines.emplace_back(s); });
  (void)parseResponse(datagram({53, 1, 5}, {0, 17, 200, 255}), 243, Bytes{0, 17, 200, 255});
  log::setSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Message type: 5, xId: [0 17 200 255]"), std::string::npos) << lines[0];
}

TEST(DHCPSocket, NiceErrorAndUnopenedSocket) {
  EXPECT_EQ(niceError({"read: i/o timeout", true}).text(), "DHCP server did not respond");
  EXPECT_EQ(niceError({"read: connection refused", false}).text(), "Error reading UDP packet");

  DHCPSocket s;
  std::vector<std::uint8_t> buf(DHCPMaxPktSize);
  EXPECT_EQ(s.Receive(buf).error().text(), "Error reading UDP packet");
  EXPECT_EQ(s.Send(buf).error().text(), "error sending UDP packet");
  s.Close();  // closing what never opened is harmless
}

}  // namespace
}  // namespace sitekit::sitetest
