#pragma once
// The result of a check that can warn as well as pass or fail, with one
// record of detail per server or address it looked at.
#include <string>
#include <vector>

#include "model/test_results.h"

namespace sitekit::sitetest {

enum class Verdict { ok, warn, fail };

struct Finding {
  Verdict verdict = Verdict::ok;
  std::string reason;  // empty for ok; terminal-safe
  std::vector<model::TestDetail> details;
};

}  // namespace sitekit::sitetest
