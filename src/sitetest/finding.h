#pragma once
// What one check of the test sequence found: a verdict, the reason for it,
// and one record of detail per server or address it looked at.
#include <string>
#include <vector>

#include "model/test_results.h"

namespace sitekit::sitetest {

// skipped: the check had nothing to ask (no DNS server); notApplicable: it
// does not apply to the sensor.
enum class Verdict { ok, warn, fail, skipped, notApplicable };

struct Finding {
  Verdict verdict = Verdict::ok;
  std::string reason;  // empty for ok; terminal-safe
  std::vector<model::TestDetail> details;
  std::string cloud{};  // "GCP" or "AWS": the cloud whose endpoints it asked about
};

}  // namespace sitekit::sitetest
