#pragma once
// A small builder of DNS wire bytes for tests: header, names, raw octets.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sitekit::net::dns::testing {

struct Wire {
  std::vector<std::uint8_t> b;

  Wire& u8(std::size_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Wire& u16(std::size_t v) { return u8(v >> 8).u8(v); }
  Wire& u32(std::size_t v) { return u16(v >> 16).u16(v); }
  Wire& raw(std::initializer_list<unsigned> bytes) {
    for (unsigned v : bytes) u8(v);
    return *this;
  }
  Wire& text(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Labels separated by '.', no escapes, then the root; "" is the root alone.
  Wire& name(std::string_view dotted) {
    while (!dotted.empty()) {
      auto dot = dotted.find('.');
      auto label = dotted.substr(0, dot);
      u8(label.size()).text(label);
      dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    }
    return u8(0);
  }
  // A compression pointer to offset.
  Wire& ptr(std::size_t offset) { return u16(0xC000 | offset); }
  Wire& header(std::size_t id, std::size_t flags, std::size_t qd, std::size_t an, std::size_t ns,
               std::size_t ar) {
    return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
  }
  // Type, class, TTL and rdlength of a record whose owner name was just written.
  Wire& rr(unsigned type, unsigned cls, unsigned ttl, std::size_t rdlength) {
    return u16(type).u16(cls).u32(ttl).u16(rdlength);
  }
  std::size_t size() const { return b.size(); }
};

}  // namespace sitekit::net::dns::testing
