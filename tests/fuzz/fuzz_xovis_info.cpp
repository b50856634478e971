// The information document of a Xovis sensor ("api/info").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discover/probes/xovis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto info = sitekit::discover::parseXovisInfo(doc);
  // A field's text comes from the document, so it can never be longer.
  if (info && (info->Serial.size() > size || info->Model.size() > size)) std::abort();
  return 0;
}
