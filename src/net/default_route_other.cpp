// Systems without a reader of the routing table (neither Linux nor macOS):
// no default gateway is known.
#include "net/default_route.h"

namespace sitekit::net {

Result<DefaultRoute> defaultRoute() {
  return makeError("the default route is not read on this system");
}

}  // namespace sitekit::net
