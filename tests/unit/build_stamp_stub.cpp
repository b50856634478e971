// The build stamps for test binaries (the real ones are generated for the
// sitekit binary only).
#include "base/build_info.h"

namespace sitekit {
const char* const buildDate = "20000101.000000";
const char* const gitRev = "0000000";
}  // namespace sitekit
