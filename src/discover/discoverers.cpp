#include "discover/discoverers.h"

namespace sitekit::discover {

const std::vector<Discoverer*>& discoverers() {
  // Never destroyed: the methods' tasks may still run when the process ends.
  static const auto* list = new std::vector<Discoverer*>{};
  return *list;
}

}  // namespace sitekit::discover
