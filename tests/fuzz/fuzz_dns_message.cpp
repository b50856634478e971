// The DNS message decoder and the presentation forms on arbitrary bytes. Every
// name it decodes must encode again within the 255-octet limit.
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/dns_message.h"

namespace dns = sitekit::net::dns;

namespace {

void mustEncode(const std::string& name) {
  auto wire = dns::encodeName(name);
  if (!wire.ok() || wire->size() > dns::maxNameWireLength) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = dns::decodeMessage(std::span(data, size));
  if (!m.ok()) return 0;
  (void)dns::dumpMessage(*m);
  for (const auto& q : m->questions) mustEncode(q.name);
  for (const auto* section : {&m->answers, &m->authorities, &m->additionals}) {
    for (const auto& rr : *section) {
      mustEncode(rr.name);
      if (const auto* n = rr.as<dns::NameData>()) mustEncode(n->target);
      if (const auto* s = rr.as<dns::SrvData>()) mustEncode(s->target);
    }
  }
  return 0;
}
