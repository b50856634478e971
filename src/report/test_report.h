#pragma once
// The network test's answers and results as a JSON document.
#include <chrono>
#include <string>

#include "model/test_results.h"

namespace sitekit::report {

// The version of the document's layout (see devicesSchema).
inline constexpr int testSchema = 1;

// schema, program, start, sensor and network type, answers, one object per
// check in the order they ran (with "details" for the deep checks).
std::string testJson(const model::TestOutcome& o, std::chrono::system_clock::time_point started);

}  // namespace sitekit::report
