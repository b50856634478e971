#include "model/test_results.h"

#include <algorithm>

namespace sitekit::model {

bool TestOutcome::allPassed() const {
  return std::all_of(results.begin(), results.end(), [](const TestResult& r) {
    return r.status == "pass" || r.status == "warn" || r.status == "not_applicable";
  });
}

}  // namespace sitekit::model
