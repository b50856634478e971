#pragma once
// DNS messages (RFC 1035 section 4): building a query, decoding a received
// message (name compression allowed), and the presentation forms of names,
// TXT strings and records. Received messages are hostile input: every read is
// bounds-checked, compression pointers only go backward, and nothing is
// allocated from the counts that a message claims.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace sitekit::net::dns {

// Record and question types.
enum Type : std::uint16_t {
  TypeA = 1,
  TypeNS = 2,
  TypeCNAME = 5,
  TypeSOA = 6,
  TypePTR = 12,
  TypeMX = 15,
  TypeTXT = 16,
  TypeAAAA = 28,
  TypeSRV = 33,
  TypeOPT = 41,
  TypeNSEC = 47,
  TypeANY = 255,
};
constexpr std::uint16_t ClassIN = 1;

// Bits of the header's flags word.
constexpr std::uint16_t FlagQR = 0x8000;
constexpr std::uint16_t FlagAA = 0x0400;
constexpr std::uint16_t FlagTC = 0x0200;
constexpr std::uint16_t FlagRD = 0x0100;
constexpr std::uint16_t FlagRA = 0x0080;
constexpr std::uint16_t FlagZ = 0x0040;
constexpr std::uint16_t FlagAD = 0x0020;
constexpr std::uint16_t FlagCD = 0x0010;

// Longest name on the wire, length octets and the root's zero included.
constexpr std::size_t maxNameWireLength = 255;
// Most compression pointers followed while reading one name.
constexpr int maxCompressionHops = 100;

struct Header {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  int opcode() const { return (flags >> 11) & 0xF; }
  int rcode() const { return flags & 0xF; }
};

// Names are absolute, in presentation form (see nameText): "cam.local.", ".".
struct Question {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t cls = 0;
};

// The decoded data of a record; RawData for types not decoded here.
struct RawData {
  std::vector<std::uint8_t> bytes;
};
struct AData {
  std::array<std::uint8_t, 4> addr{};
  // Dotted decimal.
  std::string str() const;
};
struct AAAAData {
  std::array<std::uint8_t, 16> addr{};
  // The compressed form of RFC 5952.
  std::string str() const;
};
// PTR and CNAME: the target name.
struct NameData {
  std::string target;
};
struct SrvData {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;
};
// The character-strings as received (raw bytes; see txtText).
struct TxtData {
  std::vector<std::string> strings;
};
using RData = std::variant<RawData, AData, AAAAData, NameData, SrvData, TxtData>;

struct Record {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t cls = 0;  // as received: mDNS's cache-flush bit is kept
  std::uint32_t ttl = 0;
  RData data;

  // The decoded data when it is of kind T, else nullptr.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&data);
  }
};

struct Message {
  Header header;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;
};

// A query: the header (id, flags, one question) and the question; no other
// record. qname is a presentation-form name, with or without the final dot.
Result<std::vector<std::uint8_t>> buildQuery(std::uint16_t id, std::uint16_t flags,
                                             std::string_view qname, std::uint16_t qtype,
                                             std::uint16_t qclass = ClassIN);

// The wire form of a presentation-form name (backslash escapes understood),
// without compression.
Result<std::vector<std::uint8_t>> encodeName(std::string_view name);

// Decodes a whole message. Bytes after the last record are ignored.
Result<Message> decodeMessage(std::span<const std::uint8_t> wire);

// One label in presentation form: a backslash before space " ' ( ) . ; @ and
// backslash, \DDD (decimal) for bytes below 0x20 or from 0x7F up.
std::string labelText(std::string_view label);
// One TXT character-string in presentation form (without quotes): a
// backslash before " and backslash, \DDD for bytes below 0x20 or above 0x7E.
std::string txtText(std::string_view s);

// Mnemonics, or the generic TYPEnnn / CLASSnnn forms of RFC 3597.
std::string typeText(std::uint16_t type);
std::string classText(std::uint16_t cls);

// One record in master-file form: name, TTL, class, type and data, tab-separated.
std::string recordText(const Record& rr);
// The whole message for the debug log: header line, flags, section counts,
// then each section's records, one per line.
std::string dumpMessage(const Message& m);

}  // namespace sitekit::net::dns
