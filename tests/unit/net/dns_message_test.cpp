#include "net/dns_message.h"

#include <gtest/gtest.h>

#include "net/dns_test_wire.h"

namespace sitekit::net::dns {
namespace {

using testing::Wire;

std::vector<std::uint8_t> bytesOf(const Result<std::vector<std::uint8_t>>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? *r : std::vector<std::uint8_t>{};
}

TEST(DnsQuery, RecursiveAQueryBytes) {
  auto want = Wire{}.header(0xBEEF, 0x0100, 1, 0, 0, 0).name("host.example.net").u16(1).u16(1).b;
  EXPECT_EQ(bytesOf(buildQuery(0xBEEF, FlagRD, "host.example.net.", TypeA)), want);
  // The final dot is optional.
  EXPECT_EQ(bytesOf(buildQuery(0xBEEF, FlagRD, "host.example.net", TypeA)), want);
}

TEST(DnsQuery, MulticastPtrQueryIs40Bytes) {
  auto q = bytesOf(buildQuery(7, 0, "_axis-video._tcp.local.", TypePTR));
  EXPECT_EQ(q, Wire{}.header(7, 0, 1, 0, 0, 0).name("_axis-video._tcp.local").u16(12).u16(1).b);
  EXPECT_EQ(q.size(), 40u);
}

TEST(DnsName, EncodeUnderstandsEscapes) {
  EXPECT_EQ(bytesOf(encodeName(".")), std::vector<std::uint8_t>{0});
  EXPECT_EQ(bytesOf(encodeName("")), std::vector<std::uint8_t>{0});
  EXPECT_EQ(bytesOf(encodeName("Cam\\ 1\\.2.local.")),
            Wire{}.u8(7).text("Cam 1.2").name("local").b);
  EXPECT_EQ(bytesOf(encodeName("caf\\233.x")), Wire{}.u8(4).text("caf\xE9").name("x").b);
}

TEST(DnsName, EncodeRejectsMalformedNames) {
  const std::string l63(63, 'a');
  const std::string tooLong = l63 + "." + l63 + "." + l63 + "." + std::string(62, 'b');  // 256 octets
  const std::string longest = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b');  // 255 octets
  EXPECT_TRUE(encodeName(longest).ok());
  for (const std::string& bad : {std::string("a..b"), std::string(".a"), std::string(64, 'x'),
                                 tooLong, std::string("a\\"), std::string("a\\25"),
                                 std::string("a\\256")}) {
    EXPECT_FALSE(encodeName(bad).ok()) << bad;
  }
}

TEST(DnsPresentation, LabelEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-Name_1", "plain-Name_1"},
      {"Cam 1.2", "Cam\\ 1\\.2"},
      {"\"'();@\\", "\\\"\\'\\(\\)\\;\\@\\\\"},
      {"caf\xE9", "caf\\233"},
      {std::string("\x00\x1f\x7f~", 4), "\\000\\031\\127~"},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(labelText(label), want) << want;
}

TEST(DnsPresentation, TxtEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a=b c.d;()@'", "a=b c.d;()@'"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\x1f~\x7f\xE9", "\\031~\\127\\233"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(txtText(s), want) << want;
}

TEST(DnsPresentation, EveryLabelRoundTripsThroughItsText) {
  std::string label;
  for (int b = 0; b < 256; ++b) {
    label += static_cast<char>(b);
    if (label.size() < 63 && b != 255) continue;
    auto wire = bytesOf(encodeName(labelText(label) + "."));
    ASSERT_EQ(wire.size(), label.size() + 2);
    EXPECT_EQ(std::string(wire.begin() + 1, wire.end() - 1), label);
    label.clear();
  }
}

// An mDNS answer as a responder sends it: compressed names, a PTR answer and
// SRV, TXT, A, AAAA and NSEC records in the additional section.
struct Announcement {
  Wire w;
  Announcement() {
    w.header(0, 0x8400, 0, 1, 0, 5);
    std::size_t type = w.size();
    w.name("_axis-video._tcp.local").rr(TypePTR, 1, 4500, 10);
    std::size_t instance = w.size();
    w.u8(7).text("Cam 1.2").ptr(type);
    w.ptr(instance).rr(TypeSRV, 0x8001, 120, 14).u16(0).u16(0).u16(80);
    std::size_t host = w.size();
    w.u8(5).text("cam-1").ptr(type + 17);  // "local."
    w.ptr(instance).rr(TypeTXT, 0x8001, 4500, 13);
    w.u8(3).text("a=b").u8(4).text("flag").u8(0).u8(2).text("x\xE9");
    w.ptr(host).rr(TypeA, 0x8001, 120, 4).raw({10, 0, 0, 5});
    w.ptr(host).rr(TypeAAAA, 0x8001, 120, 16).raw({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    w.ptr(host).rr(TypeNSEC, 0x8001, 120, 5).ptr(host).raw({0, 1, 0x40});
  }
};

TEST(DnsDecode, CompressedAnnouncement) {
  Announcement a;
  auto m = decodeMessage(a.w.b);
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->header.id, 0);
  EXPECT_EQ(m->header.flags, FlagQR | FlagAA);
  ASSERT_EQ(m->answers.size(), 1u);
  ASSERT_EQ(m->additionals.size(), 5u);
  EXPECT_EQ(m->answers[0].as<NameData>()->target, "Cam\\ 1\\.2._axis-video._tcp.local.");
  const auto* srv = m->additionals[0].as<SrvData>();
  ASSERT_NE(srv, nullptr);
  EXPECT_EQ(srv->port, 80);
  EXPECT_EQ(srv->target, "cam-1.local.");
  EXPECT_EQ(m->additionals[1].as<TxtData>()->strings,
            (std::vector<std::string>{"a=b", "flag", "", "x\xE9"}));
  EXPECT_EQ(m->additionals[2].as<AData>()->str(), "10.0.0.5");
  EXPECT_EQ(m->additionals[3].as<AAAAData>()->str(), "fe80::1");
  EXPECT_EQ(m->additionals[4].as<RawData>()->bytes.size(), 5u);

  EXPECT_EQ(dumpMessage(*m),
            ";; id: 0, opcode: QUERY, rcode: NOERROR\n"
            ";; flags: qr aa\n"
            ";; question: 0, answer: 1, authority: 0, additional: 5\n"
            ";; answer section\n"
            "_axis-video._tcp.local.\t4500\tIN\tPTR\tCam\\ 1\\.2._axis-video._tcp.local.\n"
            ";; additional section\n"
            "Cam\\ 1\\.2._axis-video._tcp.local.\t120\tCLASS32769\tSRV\t0 0 80 cam-1.local.\n"
            "Cam\\ 1\\.2._axis-video._tcp.local.\t4500\tCLASS32769\tTXT\t\"a=b\" \"flag\" \"\" "
            "\"x\\233\"\n"
            "cam-1.local.\t120\tCLASS32769\tA\t10.0.0.5\n"
            "cam-1.local.\t120\tCLASS32769\tAAAA\tfe80::1\n"
            "cam-1.local.\t120\tCLASS32769\tNSEC\t\\# 5 c04a000140\n");
}

TEST(DnsDecode, QueryWithQuestionAndRootName) {
  auto q = bytesOf(buildQuery(0x1234, FlagRD, ".", TypeNS));
  auto m = decodeMessage(q);
  ASSERT_TRUE(m.ok()) << m.error().text();
  ASSERT_EQ(m->questions.size(), 1u);
  EXPECT_EQ(m->questions[0].name, ".");
  EXPECT_EQ(dumpMessage(*m),
            ";; id: 4660, opcode: QUERY, rcode: NOERROR\n;; flags: rd\n"
            ";; question: 1, answer: 0, authority: 0, additional: 0\n"
            ";; question section\n;.\tIN\tNS\n");
}

// A chain of n compression pointers that ends at the name "a.", placed in
// the raw data of a first record; a second record's owner name points to the
// chain's last pointer, so reading it follows n + 1 pointers.
Wire pointerChain(int n) {
  Wire w;
  w.header(0, 0, 0, 2, 0, 0).name("").rr(0xFF00, 1, 0, static_cast<unsigned>(3 + 2 * n));
  std::size_t prev = w.size();
  w.name("a");
  for (int i = 0; i < n; ++i) {
    std::size_t here = w.size();
    w.ptr(prev);
    prev = here;
  }
  return w.ptr(prev).rr(TypeA, 1, 0, 4).raw({1, 2, 3, 4});
}

TEST(DnsDecode, CompressionHopLimit) {
  auto ok = decodeMessage(pointerChain(maxCompressionHops - 1).b);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->answers[1].name, "a.");
  auto bad = decodeMessage(pointerChain(maxCompressionHops).b);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text().find("compression pointers"), std::string::npos);
}

TEST(DnsDecode, NameLengthLimitCountsCompressedParts) {
  const std::string l63(63, 'a');
  auto message = [&](std::size_t lastLabel) {
    // Three 63-octet labels, then a name of one more label pointing to them.
    Wire w;
    w.header(0, 0, 2, 0, 0, 0);
    std::size_t first = w.size();
    w.name(l63 + "." + l63 + "." + l63).u16(1).u16(1);
    return w.u8(static_cast<unsigned>(lastLabel)).text(std::string(lastLabel, 'b')).ptr(first)
        .u16(1).u16(1);
  };
  EXPECT_TRUE(decodeMessage(message(61).b).ok());  // 255 octets
  auto bad = decodeMessage(message(62).b);         // 256 octets
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text().find("longer than 255"), std::string::npos);
}

TEST(DnsDecode, RejectsHostileMessages) {
  const Wire announcement = Announcement{}.w;
  const std::vector<std::uint8_t>& full = announcement.b;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> wire;
    const char* error;
  };
  const Case cases[] = {
      {"short header", Wire{}.raw({0, 1, 0, 0, 0}).b, "shorter than its header"},
      {"counts claim more than is there", Wire{}.header(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF).b,
       "runs past"},
      {"truncated question", Wire{}.header(0, 0, 1, 0, 0, 0).name("a").u16(1).b, "truncated"},
      {"pointer to itself", Wire{}.header(0, 0, 1, 0, 0, 0).ptr(12).u16(1).u16(1).b,
       "does not point backward"},
      {"forward pointer", Wire{}.header(0, 0, 1, 0, 0, 0).ptr(14).name("a").u16(1).u16(1).b,
       "does not point backward"},
      {"pointer back into its own run",  // backward from itself, yet a loop
       Wire{}.header(0, 0, 1, 0, 0, 0).u8(1).text("a").ptr(12).u16(1).u16(1).b,
       "does not point backward"},
      {"label type 01", Wire{}.header(0, 0, 1, 0, 0, 0).raw({0x41, 0}).u16(1).u16(1).b,
       "unsupported type 0x40"},
      {"label type 10", Wire{}.header(0, 0, 1, 0, 0, 0).raw({0x81, 0}).u16(1).u16(1).b,
       "unsupported type 0x80"},
      {"label past the end", Wire{}.header(0, 0, 1, 0, 0, 0).u8(5).text("ab").b, "runs past"},
      {"rdlength past the end", Wire{}.header(0, 0, 0, 1, 0, 0).name("a").rr(1, 1, 0, 4).raw({1, 2}).b,
       "truncated"},
      {"A of 5 octets", Wire{}.header(0, 0, 0, 1, 0, 0).name("a").rr(1, 1, 0, 5).raw({1, 2, 3, 4, 5}).b,
       "rdlength 5, not 4"},
      {"AAAA of 4 octets", Wire{}.header(0, 0, 0, 1, 0, 0).name("a").rr(28, 1, 0, 4).raw({1, 2, 3, 4}).b,
       "rdlength 4, not 16"},
      {"PTR target past rdlength",
       Wire{}.header(0, 0, 0, 1, 0, 0).name("a").rr(12, 1, 0, 2).name("bc").b, "runs past"},
      {"PTR with octets after its target",
       Wire{}.header(0, 0, 0, 1, 0, 0).name("a").rr(12, 1, 0, 4).name("b").u8(0).b,
       "after its name"},
      {"SRV shorter than its fixed part",
       Wire{}.header(0, 0, 0, 1, 0, 0).name("a").rr(33, 1, 0, 4).raw({0, 0, 0, 80}).b,
       "SRV record"},
      {"TXT string past rdlength",
       Wire{}.header(0, 0, 0, 1, 0, 0).name("a").rr(16, 1, 0, 3).u8(5).text("ab").text("cdef").b,
       "past its rdlength"},
      {"announcement cut short", {full.begin(), full.end() - 3}, "truncated"},
  };
  for (const auto& c : cases) {
    auto m = decodeMessage(c.wire);
    ASSERT_FALSE(m.ok()) << c.what;
    EXPECT_NE(m.error().text().find(c.error), std::string::npos) << c.what << ": " << m.error().text();
  }
}

TEST(DnsDecode, EveryPrefixOfAnAnnouncementFailsCleanly) {
  const auto full = Announcement{}.w.b;
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(decodeMessage(std::span(full.data(), n)).ok()) << n;
  }
}

}  // namespace
}  // namespace sitekit::net::dns
