#include "net/arp_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "net/arp_socket.h"

namespace sitekit::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Mac macA = {0x02, 0x77, 0x00, 0x00, 0x00, 0x29};
const Mac macB = {0x02, 0x77, 0x00, 0x00, 0x99, 0x41};
const IPv4Bytes ipA = {10, 23, 0, 41};
const IPv4Bytes ipUs = {10, 23, 0, 10};

// A reply from (macA, ipA) to (macB, ipUs), as a host puts it on the wire.
Bytes reply() {
  Bytes f = {0x02, 0x77, 0x00, 0x00, 0x99, 0x41, 0x02, 0x77, 0x00, 0x00, 0x00, 0x29,
             0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02};
  f.insert(f.end(), macA.begin(), macA.end());
  f.insert(f.end(), ipA.begin(), ipA.end());
  f.insert(f.end(), macB.begin(), macB.end());
  f.insert(f.end(), ipUs.begin(), ipUs.end());
  return f;
}

TEST(ArpFrame, RequestAndProbeOnTheWire) {
  Bytes req = arpRequestFrame(macB, ipUs, ipA);
  const Bytes head = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x77, 0x00, 0x00, 0x99,
                      0x41, 0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
  ASSERT_EQ(req.size(), arpFrameLength);
  EXPECT_EQ(Bytes(req.begin(), req.begin() + 22), head);
  auto p = readArpFrame(req);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->op, arpRequest);
  EXPECT_EQ(p->senderMac, macB);
  EXPECT_EQ(p->senderIP, ipUs);
  EXPECT_EQ(p->targetMac, Mac{});
  EXPECT_EQ(p->targetIP, ipA);

  // RFC 5227 §2.1.1: sender address all zeros, target hardware address zero.
  auto probe = readArpFrame(arpProbeFrame(macB, ipUs));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->senderIP, IPv4Bytes{});
  EXPECT_EQ(probe->targetMac, Mac{});
  EXPECT_EQ(probe->targetIP, ipUs);
}

TEST(ArpFrame, ReadsWhatHostsSend) {
  struct Case {
    const char* name;
    Bytes frame;
    bool read;
  };
  Bytes padded = reply();
  padded.resize(60, 0);  // the minimum frame, as a switch delivers it
  Bytes tagged = reply();
  tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x17});  // 802.1Q, VLAN 23
  Bytes doubleTagged = tagged;
  doubleTagged.insert(doubleTagged.begin() + 12, {0x81, 0x00, 0x00, 0x05});
  Bytes cut = reply();
  cut.pop_back();
  Bytes ipv4 = reply();
  ipv4[12] = 0x08;
  ipv4[13] = 0x00;
  Bytes token = reply();
  token[15] = 6;  // hardware type IEEE 802
  Bytes longAddrs = reply();
  longAddrs[18] = 8;  // hardware addresses of 8 bytes
  Bytes tagOnly = reply();
  tagOnly.resize(12);
  tagOnly.insert(tagOnly.end(), {0x81, 0x00, 0x00});
  const Case cases[] = {
      {"exact", reply(), true},
      {"padded to 60 bytes", padded, true},
      {"802.1Q tag", tagged, true},
      {"two tags", doubleTagged, false},
      {"one byte short", cut, false},
      {"IPv4 frame", ipv4, false},
      {"other hardware", token, false},
      {"other address lengths", longAddrs, false},
      {"cut inside the tag", tagOnly, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    auto p = readArpFrame(c.frame);
    EXPECT_EQ(p.has_value(), c.read) << c.name;
    if (!p || !c.read) continue;
    EXPECT_EQ(p->op, arpReply) << c.name;
    EXPECT_EQ(p->senderMac, macA) << c.name;
    EXPECT_EQ(p->senderIP, ipA) << c.name;
    EXPECT_EQ(p->targetIP, ipUs) << c.name;
  }
}

TEST(ArpFrame, MacText) {
  EXPECT_EQ(parseMac("02:77:00:00:99:41"), macB);
  EXPECT_EQ(parseMac("02-77-00-00-99-41"), macB);
  EXPECT_EQ(parseMac("02:77:00:00:99:4"), std::nullopt);
  EXPECT_EQ(parseMac("02:77:00:00:99:4g"), std::nullopt);
  EXPECT_EQ(parseMac("02:77:00:00:99:41:"), std::nullopt);
  EXPECT_EQ(ipv4String(ipA), "10.23.0.41");
}

// Runs a classic BPF program of loads, equality jumps and returns over a
// frame, as the kernel would: the length it keeps, 0 to drop.
std::uint32_t runFilter(const std::vector<FilterInsn>& prog, const Bytes& frame) {
  std::uint32_t a = 0;
  for (std::size_t pc = 0; pc < prog.size(); ++pc) {
    const FilterInsn& i = prog[pc];
    switch (i.code) {
      case 0x28:
        if (i.k + 2 > frame.size()) return 0;  // a load past the end drops the frame
        a = static_cast<std::uint32_t>(frame[i.k] << 8 | frame[i.k + 1]);
        break;
      case 0x15:
        pc += a == i.k ? i.jt : i.jf;
        break;
      case 0x06:
        return i.k;
      default:
        ADD_FAILURE() << "unexpected opcode " << i.code;
        return 0;
    }
  }
  ADD_FAILURE() << "the program ran off its end";
  return 0;
}

TEST(ArpFilter, PassesRepliesAndProbesAsAsked) {
  Bytes ipv4 = reply();
  ipv4[13] = 0x00;
  Bytes tagged = reply();
  tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x17});
  Bytes cut = reply();
  cut.resize(20);  // ARP's ethertype, the operation missing
  Bytes rarp = reply();
  rarp[21] = 3;
  struct Case {
    const char* name;
    Bytes frame;
    bool replies;
    bool both;
  };
  const Case cases[] = {
      {"reply", reply(), true, true},
      {"request", arpRequestFrame(macB, ipUs, ipA), false, true},
      {"probe", arpProbeFrame(macB, ipUs), false, true},
      {"other operation", rarp, false, false},
      {"IPv4", ipv4, false, false},
      {"tagged (the kernel strips tags before the filter)", tagged, false, false},
      {"short", cut, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runFilter(arpFilterProgram(ArpFilter::replies), c.frame) != 0, c.replies) << c.name;
    EXPECT_EQ(runFilter(arpFilterProgram(ArpFilter::repliesAndRequests), c.frame) != 0, c.both)
        << c.name;
  }
}

}  // namespace
}  // namespace sitekit::net
