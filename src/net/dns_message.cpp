#include "net/dns_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>

#include <fmt/format.h>

#include "net/bytes.h"

namespace sitekit::net::dns {
namespace {

constexpr std::size_t headerLength = 12;
constexpr std::size_t maxLabelLength = 63;

std::string_view chars(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Reads the name that starts at msg[pos] and moves pos past it (past the
// first compression pointer, when there is one). The name's own octets must
// lie before end. A compression pointer must point before the start of the
// run of labels that holds it, and the run it leads to must end before that
// start: every hop moves strictly backward, so no chain can loop. The
// 255-octet limit is checked before a label is appended.
Result<std::string> readName(std::span<const std::uint8_t> msg, std::size_t& pos,
                             std::size_t end) {
  std::string out;
  std::size_t wireLength = 1;  // the root's zero octet
  std::size_t cur = pos;
  std::size_t runStart = pos;
  std::size_t bound = end;
  std::optional<std::size_t> resume;
  int hops = 0;
  for (;;) {
    if (cur >= bound) return makeError("DNS name at offset {} runs past its bounds", pos);
    std::uint8_t len = msg[cur];
    switch (len & 0xC0) {
      case 0x00: {
        if (len == 0) {
          pos = resume.value_or(cur + 1);
          if (out.empty()) out = ".";
          return out;
        }
        if (bound - cur - 1 < len) return makeError("DNS label at offset {} runs past its bounds", cur);
        if (wireLength + 1 + len > maxNameWireLength) {
          return makeError("DNS name at offset {} is longer than {} octets", pos, maxNameWireLength);
        }
        wireLength += 1 + len;
        out += labelText(chars(msg.subspan(cur + 1, len)));
        out += '.';
        cur += 1 + len;
        break;
      }
      case 0xC0: {
        if (bound - cur < 2) return makeError("DNS name at offset {} runs past its bounds", pos);
        std::size_t target = (static_cast<std::size_t>(len & 0x3F) << 8) | msg[cur + 1];
        if (target >= runStart) {
          return makeError("DNS compression pointer at offset {} does not point backward", cur);
        }
        if (++hops > maxCompressionHops) {
          return makeError("DNS name at offset {} has more than {} compression pointers", pos,
                           maxCompressionHops);
        }
        if (!resume) resume = cur + 2;
        bound = runStart;
        runStart = cur = target;
        break;
      }
      default:
        return makeError("DNS label at offset {} has unsupported type 0x{:02x}", cur, len & 0xC0);
    }
  }
}

// The data of one record, which occupies msg[start, end).
Result<RData> readData(std::span<const std::uint8_t> msg, std::uint16_t type, std::size_t start,
                       std::size_t end) {
  std::size_t len = end - start;
  auto exact = [&](std::size_t want) -> Status {
    if (len != want) return makeError("{} record at offset {} has rdlength {}, not {}",
                                      typeText(type), start, len, want);
    return {};
  };
  auto nameFillsData = [&](std::size_t p) -> Result<std::string> {
    auto name = readName(msg, p, end);
    if (name && p != end) {
      return makeError("{} record at offset {} has {} octets after its name", typeText(type),
                       start, end - p);
    }
    return name;
  };
  switch (type) {
    case TypeA: {
      SITEKIT_TRY(exact(4));
      AData a;
      auto rd = msg.subspan(start, len);
      std::copy(rd.begin(), rd.end(), a.addr.begin());
      return RData{a};
    }
    case TypeAAAA: {
      SITEKIT_TRY(exact(16));
      AAAAData a;
      auto rd = msg.subspan(start, len);
      std::copy(rd.begin(), rd.end(), a.addr.begin());
      return RData{a};
    }
    case TypePTR:
    case TypeCNAME: {
      auto target = nameFillsData(start);
      SITEKIT_TRY(target);
      return RData{NameData{std::move(*target)}};
    }
    case TypeSRV: {
      // Priority, weight and port take 6 octets; the target follows.
      if (len < 6) return makeError("SRV record at offset {} is truncated", start);
      ByteReader r(msg.subspan(start, 6));
      SrvData srv;
      srv.priority = *r.u16();
      srv.weight = *r.u16();
      srv.port = *r.u16();
      auto target = nameFillsData(start + 6);
      SITEKIT_TRY(target);
      srv.target = std::move(*target);
      return RData{std::move(srv)};
    }
    case TypeTXT: {
      TxtData txt;
      ByteReader r(msg.subspan(start, len));
      while (r.remaining() > 0) {
        auto n = r.u8();
        auto s = r.bytes(*n);
        if (!s) return makeError("TXT record at offset {} has a string past its rdlength", start);
        txt.strings.emplace_back(chars(*s));
      }
      return RData{std::move(txt)};
    }
    default:
      auto rd = msg.subspan(start, len);
      return RData{RawData{{rd.begin(), rd.end()}}};
  }
}

Result<Record> readRecord(std::span<const std::uint8_t> msg, std::size_t& pos) {
  Record rr;
  auto name = readName(msg, pos, msg.size());
  SITEKIT_TRY(name);
  rr.name = std::move(*name);
  ByteReader r(msg);
  r.seek(pos);
  // Type, class, TTL and rdlength take 10 octets.
  if (r.remaining() < 10) return makeError("DNS record at offset {} is truncated", pos);
  rr.type = *r.u16();
  rr.cls = *r.u16();
  rr.ttl = *r.u32();
  std::uint16_t rdlength = *r.u16();
  if (r.remaining() < rdlength) return makeError("DNS record at offset {} is truncated", pos);
  std::size_t start = r.position();
  auto data = readData(msg, rr.type, start, start + rdlength);
  SITEKIT_TRY(data);
  rr.data = std::move(*data);
  pos = start + rdlength;
  return rr;
}

// Appends one label of at most 63 octets; false when it does not fit.
bool appendLabel(std::vector<std::uint8_t>& out, const std::string& label) {
  if (label.size() > maxLabelLength) return false;
  out.push_back(static_cast<std::uint8_t>(label.size()));
  out.insert(out.end(), label.begin(), label.end());
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string opcodeText(int opcode) {
  switch (opcode) {
    case 0: return "QUERY";
    case 1: return "IQUERY";
    case 2: return "STATUS";
    case 4: return "NOTIFY";
    case 5: return "UPDATE";
    default: return fmt::format("OPCODE{}", opcode);
  }
}

std::string rcodeText(int rcode) {
  static constexpr const char* names[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN",
                                          "NOTIMP",  "REFUSED", "YXDOMAIN", "YXRRSET",
                                          "NXRRSET", "NOTAUTH", "NOTZONE"};
  if (rcode >= 0 && rcode < static_cast<int>(std::size(names))) return names[rcode];
  return fmt::format("RCODE{}", rcode);
}

std::string flagsText(std::uint16_t flags) {
  static constexpr std::pair<std::uint16_t, const char*> bits[] = {
      {FlagQR, "qr"}, {FlagAA, "aa"}, {FlagTC, "tc"}, {FlagRD, "rd"},
      {FlagRA, "ra"}, {FlagZ, "z"},   {FlagAD, "ad"}, {FlagCD, "cd"}};
  std::string out;
  for (auto [bit, name] : bits) {
    if (!(flags & bit)) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

std::string rdataText(const RData& data) {
  struct Visitor {
    std::string operator()(const RawData& d) const {
      // The generic form of RFC 3597.
      std::string out = fmt::format("\\# {}", d.bytes.size());
      if (!d.bytes.empty()) out += ' ';
      for (std::uint8_t b : d.bytes) out += fmt::format("{:02x}", b);
      return out;
    }
    std::string operator()(const AData& d) const { return d.str(); }
    std::string operator()(const AAAAData& d) const { return d.str(); }
    std::string operator()(const NameData& d) const { return d.target; }
    std::string operator()(const SrvData& d) const {
      return fmt::format("{} {} {} {}", d.priority, d.weight, d.port, d.target);
    }
    std::string operator()(const TxtData& d) const {
      std::string out;
      for (const auto& s : d.strings) {
        if (!out.empty()) out += ' ';
        out += '"' + txtText(s) + '"';
      }
      return out;
    }
  };
  return std::visit(Visitor{}, data);
}

}  // namespace

std::string AData::str() const {
  return fmt::format("{}.{}.{}.{}", addr[0], addr[1], addr[2], addr[3]);
}

std::string AAAAData::str() const {
  in6_addr a{};
  std::copy(addr.begin(), addr.end(), a.s6_addr);
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &a, buf, sizeof buf);
  return buf;
}

Result<std::vector<std::uint8_t>> encodeName(std::string_view name) {
  std::vector<std::uint8_t> out;
  std::string label;
  auto flush = [&]() -> Status {
    if (label.empty()) return makeError("name '{}' has an empty label", name);
    if (!appendLabel(out, label)) return makeError("name '{}' has a label longer than 63 octets", name);
    label.clear();
    return {};
  };
  if (name == ".") name = {};
  for (std::size_t i = 0; i < name.size();) {
    char c = name[i];
    if (c == '.') {
      SITEKIT_TRY(flush());
      ++i;
    } else if (c != '\\') {
      label += c;
      ++i;
    } else if (i + 1 >= name.size()) {
      return makeError("name '{}' ends inside an escape", name);
    } else if (!isDigit(name[i + 1])) {
      label += name[i + 1];
      i += 2;
    } else {
      if (name.size() - i < 4 || !isDigit(name[i + 2]) || !isDigit(name[i + 3])) {
        return makeError("name '{}' has a malformed \\DDD escape", name);
      }
      int v = (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
      if (v > 255) return makeError("name '{}' has a malformed \\DDD escape", name);
      label += static_cast<char>(v);
      i += 4;
    }
  }
  if (!label.empty()) SITEKIT_TRY(flush());
  out.push_back(0);
  if (out.size() > maxNameWireLength) return makeError("name '{}' is longer than 255 octets", name);
  return out;
}

Result<std::vector<std::uint8_t>> buildQuery(std::uint16_t id, std::uint16_t flags,
                                             std::string_view qname, std::uint16_t qtype,
                                             std::uint16_t qclass) {
  auto wireName = encodeName(qname);
  SITEKIT_TRY(wireName);
  ByteWriter w;
  w.u16(id);
  w.u16(flags);
  w.u16(1);  // QDCOUNT
  w.zeros(6);  // ANCOUNT, NSCOUNT, ARCOUNT
  w.bytes(*wireName);
  w.u16(qtype);
  w.u16(qclass);
  return w.take();
}

Result<Message> decodeMessage(std::span<const std::uint8_t> wire) {
  ByteReader r(wire);
  auto id = r.u16();
  auto flags = r.u16();
  std::uint16_t counts[4] = {};
  for (auto& c : counts) {
    auto v = r.u16();
    if (!v) return makeError("DNS message of {} octets is shorter than its header", wire.size());
    c = *v;
  }
  Message m;
  m.header = {*id, *flags};
  std::size_t pos = headerLength;
  // Sections grow record by record; the counts claimed are never trusted
  // for sizing, so memory stays bounded by the datagram's length.
  for (unsigned i = 0; i < counts[0]; ++i) {
    auto name = readName(wire, pos, wire.size());
    SITEKIT_TRY(name);
    r.seek(pos);
    auto type = r.u16();
    auto cls = r.u16();
    if (!cls) return makeError("DNS question at offset {} is truncated", pos);
    m.questions.push_back({std::move(*name), *type, *cls});
    pos = r.position();
  }
  std::vector<Record>* sections[] = {&m.answers, &m.authorities, &m.additionals};
  for (int s = 0; s < 3; ++s) {
    for (unsigned i = 0; i < counts[s + 1]; ++i) {
      auto rr = readRecord(wire, pos);
      SITEKIT_TRY(rr);
      sections[s]->push_back(std::move(*rr));
    }
  }
  return m;
}

std::string labelText(std::string_view label) {
  static constexpr std::string_view special = " \"'().;@\\";
  std::string out;
  out.reserve(label.size());
  for (char ch : label) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out += fmt::format("\\{:03d}", c);
    } else {
      if (special.find(ch) != std::string_view::npos) out += '\\';
      out += ch;
    }
  }
  return out;
}

std::string txtText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) {
      out += fmt::format("\\{:03d}", c);
    } else {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
  }
  return out;
}

std::string typeText(std::uint16_t type) {
  switch (type) {
    case TypeA: return "A";
    case TypeNS: return "NS";
    case TypeCNAME: return "CNAME";
    case TypeSOA: return "SOA";
    case TypePTR: return "PTR";
    case TypeMX: return "MX";
    case TypeTXT: return "TXT";
    case TypeAAAA: return "AAAA";
    case TypeSRV: return "SRV";
    case TypeOPT: return "OPT";
    case TypeNSEC: return "NSEC";
    case TypeANY: return "ANY";
    default: return fmt::format("TYPE{}", type);
  }
}

std::string classText(std::uint16_t cls) {
  switch (cls) {
    case ClassIN: return "IN";
    case 3: return "CH";
    case 4: return "HS";
    case 255: return "ANY";
    default: return fmt::format("CLASS{}", cls);
  }
}

std::string recordText(const Record& rr) {
  return fmt::format("{}\t{}\t{}\t{}\t{}", rr.name, rr.ttl, classText(rr.cls), typeText(rr.type),
                     rdataText(rr.data));
}

std::string dumpMessage(const Message& m) {
  std::string out = fmt::format(";; id: {}, opcode: {}, rcode: {}\n", m.header.id,
                                opcodeText(m.header.opcode()), rcodeText(m.header.rcode()));
  out += fmt::format(";; flags: {}\n", flagsText(m.header.flags));
  out += fmt::format(";; question: {}, answer: {}, authority: {}, additional: {}\n",
                     m.questions.size(), m.answers.size(), m.authorities.size(),
                     m.additionals.size());
  if (!m.questions.empty()) {
    out += ";; question section\n";
    for (const auto& q : m.questions) {
      out += fmt::format(";{}\t{}\t{}\n", q.name, classText(q.cls), typeText(q.type));
    }
  }
  const std::pair<const char*, const std::vector<Record>*> sections[] = {
      {"answer", &m.answers}, {"authority", &m.authorities}, {"additional", &m.additionals}};
  for (auto [title, records] : sections) {
    if (records->empty()) continue;
    out += fmt::format(";; {} section\n", title);
    for (const auto& rr : *records) out += recordText(rr) + '\n';
  }
  return out;
}

}  // namespace sitekit::net::dns
