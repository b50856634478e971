// The WWW-Authenticate Digest challenge parser and the answer built from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/http_digest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto c = sitekit::net::parseDigestChallenge(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (c.ok()) {
    std::string h = sitekit::net::digestAuthorization(*c, "root", "pass", "GET", "/a?b=c", "0a4f113b");
    if (h.rfind("Digest username=\"root\", ", 0) != 0) std::abort();
  }
  return 0;
}
