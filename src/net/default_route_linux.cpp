// Linux: the routing table as /proc/net/route prints it.
#include <fstream>
#include <sstream>

#include "net/default_route.h"

namespace sitekit::net {

Result<DefaultRoute> defaultRoute() {
  std::ifstream in("/proc/net/route");
  if (!in) return makeError("can't read /proc/net/route");
  std::stringstream text;
  text << in.rdbuf();
  auto r = parseProcRoute(text.str());
  if (!r) return makeError("no IPv4 default route");
  return *r;
}

}  // namespace sitekit::net
