/*
 * Checks ICMP echo messages in both directions: computing the Internet checksum, building echo
 * messages with it, and parsing received packets with or without an IPv4 header in front. Two
 * helpers build the packets for the parser, one adding a minimal header and one overwriting the
 * first byte to make that header lie. The names given to ICMP types are checked last.
 */
#include "net/icmp.h"

#include <gtest/gtest.h>

#include <vector>

namespace sitekit::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The data is summed as big-endian 16-bit words, carries are added back in, and the result is
// inverted. In the first case the words add up to 0x2ddf0, which folds to 0xddf2 and inverts to
// 0x220d.
TEST(InternetChecksum, Rfc1071Sums) {
  struct Case {
    Bytes data;
    std::uint16_t want;
  };
  const Case cases[] = {
      {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},  // RFC 1071 section 3
      {{}, 0xffff},
      {{0x01}, 0xfeff},                    // odd length: padded with a zero byte
      {{0xff, 0xff}, 0x0000},              // ones' complement: -0
      {{0xff, 0xff, 0x00, 0x02}, 0xfffd},  // end-around carry
  };
  for (const auto& c : cases) EXPECT_EQ(internetChecksum(c.data), c.want) << c.data.size();
}

// For identifier 0x1234 the words 0x0800, 0x1234 and 0x0001 add up to 0x1a35, whose inverse 0xe5ca
// is the checksum in bytes 2 and 3. Summing the finished message gives 0xffff, hence the 0 a
// receiver sees.
TEST(MarshalEcho, RequestBytes) {
  struct Case {
    std::uint16_t id;
    Bytes want;
  };
  const Case cases[] = {
      {0x1234, {0x08, 0x00, 0xe5, 0xca, 0x12, 0x34, 0x00, 0x01}},
      {0, {0x08, 0x00, 0xf7, 0xfe, 0x00, 0x00, 0x00, 0x01}},
      {65534, {0x08, 0x00, 0xf7, 0xff, 0xff, 0xfe, 0x00, 0x01}},  // the largest identifier drawn
  };
  for (const auto& c : cases) {
    auto got = marshalEcho({icmpEchoRequest, c.id, 1, {}});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.id;
    EXPECT_EQ(internetChecksum(*got), 0) << "a receiver's check over the whole message";
  }
}

TEST(MarshalEcho, DataMustFitOneDatagram) {
  // 65507 data bytes and the 8-byte echo header make 65515, and a 20-byte IPv4 header brings that
  // to 65535, the largest IPv4 datagram. One more byte must fail.
  IcmpEcho e{icmpEchoReply, 7, 9, Bytes(65507, 0xab)};
  auto ok = marshalEcho(e);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 65515u);
  EXPECT_EQ(internetChecksum(*ok), 0);
  e.data.push_back(0);
  EXPECT_FALSE(marshalEcho(e).ok());
}

// The low four bits of versionIhl give the header length in 4-byte words, so 0x45 makes 20 bytes
// and 0x46 makes 24. Fields other than the first byte and the protocol stay zero, including the
// total length.
Bytes withIPv4Header(const Bytes& icmp, std::uint8_t versionIhl = 0x45) {
  Bytes p(static_cast<std::size_t>(versionIhl & 0x0f) * 4, 0);
  p.at(0) = versionIhl;
  p.at(9) = 1;  // protocol ICMP
  p.insert(p.end(), icmp.begin(), icmp.end());
  return p;
}

// Changes the version and length byte after the packet is built, so the claimed header length can
// differ from the real one.
Bytes withFirstByte(Bytes p, std::uint8_t b) {
  p.at(0) = b;
  return p;
}

// The body starts after the first 4 bytes, so an echo's body still includes its identifier and
// sequence: the 10-byte reply leaves 6. For the types that are not echoes the identifier is
// expected to be 0.
TEST(ParseIcmpV4, ReadsMessagesAndStripsTheIPv4Header) {
  const Bytes reply = {0x00, 0x00, 0xab, 0xcd, 0x12, 0x34, 0x00, 0x01, 'h', 'i'};
  const Bytes unreachable = {0x03, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0x45};
  struct Case {
    const char* name;
    Bytes packet;
    IcmpFraming framing;
    std::uint8_t type, code;
    std::uint16_t id;
    std::size_t bodySize;
  };
  const Case cases[] = {
      {"reply alone", reply, IcmpFraming::messageOnly, 0, 0, 0x1234, 6},
      {"reply after header", withIPv4Header(reply), IcmpFraming::withIPv4Header, 0, 0, 0x1234, 6},
      {"header with options", withIPv4Header(reply, 0x46), IcmpFraming::withIPv4Header, 0, 0,
       0x1234, 6},
      {"unreachable", withIPv4Header(unreachable), IcmpFraming::withIPv4Header, 3, 1, 0, 5},
      {"bare 4-byte header", withIPv4Header({11, 0, 0, 0}), IcmpFraming::withIPv4Header, 11, 0, 0,
       0},
  };
  for (const auto& c : cases) {
    auto m = parseIcmpV4(c.packet, c.framing);
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error().text();
    EXPECT_EQ(m->type, c.type) << c.name;
    EXPECT_EQ(m->code, c.code) << c.name;
    EXPECT_EQ(m->identifier, c.id) << c.name;
    EXPECT_EQ(m->body.size(), c.bodySize) << c.name;
  }
  auto m = parseIcmpV4(withIPv4Header(reply), IcmpFraming::withIPv4Header);
  // 0xabcd is not the right checksum for this reply; the parser reports the field as received and
  // does not reject the message for it.
  EXPECT_EQ(m->checksum, 0xabcd);
  EXPECT_EQ(m->sequence, 1);
}

// Echo messages need 8 bytes, though the bare 4-byte message of type 11 above is accepted. The
// 0x44 packet is 36 bytes long, so its header length is what fails, not its size; 0x65 keeps a
// valid length and has only the version wrong.
TEST(ParseIcmpV4, RejectsShortAndMalformedPackets) {
  struct Case {
    const char* name;
    Bytes packet;
    IcmpFraming framing;
  };
  const Case cases[] = {
      {"empty", {}, IcmpFraming::messageOnly},
      {"3 bytes", {0, 0, 0}, IcmpFraming::messageOnly},
      {"echo reply of 7 bytes", {0, 0, 0, 0, 0, 0, 0}, IcmpFraming::messageOnly},
      {"echo request of 6 bytes", withIPv4Header({8, 0, 0, 0, 0, 0}), IcmpFraming::withIPv4Header},
      {"header only", withIPv4Header({}), IcmpFraming::withIPv4Header},
      {"19 bytes", Bytes(19, 0x45), IcmpFraming::withIPv4Header},
      {"IHL past the end", withFirstByte(withIPv4Header(Bytes(8, 0)), 0x4f),  // claims 60 of 28
       IcmpFraming::withIPv4Header},
      {"IHL below 5", withIPv4Header(Bytes(20, 0), 0x44), IcmpFraming::withIPv4Header},
      {"IPv6 version", withIPv4Header(Bytes(8, 0), 0x65), IcmpFraming::withIPv4Header},
  };
  for (const auto& c : cases) EXPECT_FALSE(parseIcmpV4(c.packet, c.framing).ok()) << c.name;
}

TEST(IcmpTypeName, IanaNamesInLowerCase) {
  struct Case {
    std::uint8_t type;
    const char* want;
  };
  const Case cases[] = {
      {0, "echo reply"},
      {3, "destination unreachable"},
      {4, "source quench"},
      {8, "echo"},
      {11, "time exceeded"},
      {12, "parameter problem"},
      {25, "reserved (for robustness experiment)"},
      {43, "extended echo reply"},
      {1, "unassigned type 1"},
      {44, "unassigned type 44"},
      {253, "rfc3692-style experiment 1"},
      {255, "reserved"},
  };
  // The type is converted to int because a uint8_t would print as a character.
  for (const auto& c : cases) EXPECT_EQ(icmpTypeName(c.type), c.want) << int(c.type);
}

}  // namespace
}  // namespace sitekit::net
