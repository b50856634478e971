// The IPv4 default route on macOS: the routing socket's dump of the IPv4
// routes that have a gateway (sysctl NET_RT_FLAGS, RTF_GATEWAY), as netstat
// -rn reads the table, its records read by parseRouteDumpDefault. The dump
// rather than an RTM_GET for 0.0.0.0 on a routing socket: it needs no
// socket, writes nothing to the kernel and has no reply to pick out by pid
// and sequence number among other processes' messages, and it goes through
// the record walk that the neighbour table uses and that is tested with
// fixtures on any system.
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "base/log.h"
#include "net/default_route.h"
#include "net/neighbours_route_dump.h"
#include "net/socket.h"

namespace sitekit::net {

// The figures this reader adds to those neighbours_macos.cpp checks.
static_assert(offsetof(rt_msghdr, rtm_index) == rtdump::kIndexOffset);
static_assert(offsetof(rt_msghdr, rtm_flags) == rtdump::kFlagsOffset);
static_assert(RTF_GATEWAY == rtdump::kFlagGateway && RTF_HOST == rtdump::kFlagHost);
#ifdef RTF_IFSCOPE
static_assert(RTF_IFSCOPE == rtdump::kFlagIfScope);
#endif
static_assert(RTA_NETMASK == rtdump::kAddrNetmask);

Result<DefaultRoute> defaultRoute() {
  auto dump = routeTableDump(AF_INET, RTF_GATEWAY);
  SITEKIT_TRY(dump);
  DefaultRouteDump read = parseRouteDumpDefault(*dump);
  if (!read.fault.empty()) LOG_WARN("Routing table dump ends early: {}", read.fault);
  if (!read.route) return makeError("no IPv4 default route");
  char name[IF_NAMESIZE] = {};
  if (::if_indextoname(read.route->ifIndex, name) == nullptr) {
    return makeError("the default route's interface {}: {}", read.route->ifIndex, errnoText(errno));
  }
  return DefaultRoute{name, read.route->gateway};
}

}  // namespace sitekit::net
