#include "discover/macs.h"

namespace sitekit::discover {

void addMacs(std::vector<Device>& ds) { (void)ds; }

}  // namespace sitekit::discover
