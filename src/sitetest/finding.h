#pragma once
// The result of a check that can warn as well as pass or fail, with one
// record of detail per server or address it looked at.
#include <string>
#include <utility>
#include <vector>

namespace sitekit::sitetest {

enum class Verdict { ok, warn, fail };

// Named values about one server or address, in the order they are shown.
using Detail = std::vector<std::pair<std::string, std::string>>;

struct Finding {
  Verdict verdict = Verdict::ok;
  std::string reason;  // empty for ok; terminal-safe
  std::vector<Detail> details;
};

}  // namespace sitekit::sitetest
