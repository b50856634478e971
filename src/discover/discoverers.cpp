#include "discover/discoverers.h"

#include "discover/ping_discoverer.h"

namespace sitekit::discover {

const std::vector<Discoverer*>& discoverers() {
  // Never destroyed: the methods' tasks may still run when the process ends.
  static const auto* list = new std::vector<Discoverer*>{new PingDiscoverer()};
  return *list;
}

}  // namespace sitekit::discover
