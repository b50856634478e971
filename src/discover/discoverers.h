#pragma once
// The fixed, ordered list of the run's discovery methods.
#include <memory>
#include <vector>

#include "discover/device.h"
#include "discover/search_interface.h"

namespace sitekit::discover {

// The discovery methods of one run over scope, in the order the run starts
// them; with onvif, the WS-Discovery search for ONVIF devices last; with
// cameras, that search and then the makers' own (SADP, Dahua's).
std::vector<std::unique_ptr<Discoverer>> makeDiscoverers(const SearchScope& scope,
                                                         bool onvif = false, bool cameras = false);

}  // namespace sitekit::discover
