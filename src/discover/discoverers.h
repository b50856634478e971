#pragma once
// The fixed, ordered list of the run's discovery methods.
#include <vector>

#include "discover/device.h"

namespace sitekit::discover {

// The process-wide discovery methods, made once, in the order the run
// starts them.
const std::vector<Discoverer*>& discoverers();

}  // namespace sitekit::discover
