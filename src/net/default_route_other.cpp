// Systems without a reader of the routing table yet (macOS's routing
// socket dump would serve): no default gateway is known.
#include "net/default_route.h"

namespace sitekit::net {

Result<DefaultRoute> defaultRoute() {
  return makeError("the default route is not read on this system");
}

}  // namespace sitekit::net
