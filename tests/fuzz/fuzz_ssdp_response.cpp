// The HTTP response reader on whole SSDP datagrams.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = sitekit::net::readHttpResponse({data, size});
  if (r.ok()) {
    if (r->status < 0 || r->status > 999 || r->body.size() > size) std::abort();
    (void)r->header("LOCATION");
    (void)r->dump();
  }
  return 0;
}
