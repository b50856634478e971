// The neighbour table on macOS: the routing socket's dump of the entries
// that carry link-layer information (RTF_LLINFO), one sysctl per family, as
// arp -a and ndp -a read it. The records are read by parseRouteDump.
#include <net/if.h>
#include <net/if_dl.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "base/log.h"
#include "net/neighbours.h"
#include "net/neighbours_route_dump.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

// The reader's own layout against the system's headers.
static_assert(sizeof(rt_msghdr) == rtdump::kHeaderLength);
static_assert(offsetof(rt_msghdr, rtm_msglen) == rtdump::kMsgLenOffset);
static_assert(offsetof(rt_msghdr, rtm_version) == rtdump::kVersionOffset);
static_assert(offsetof(rt_msghdr, rtm_type) == rtdump::kTypeOffset);
static_assert(offsetof(rt_msghdr, rtm_addrs) == rtdump::kAddrsOffset);
static_assert(RTM_VERSION == rtdump::kVersion && RTM_GET == rtdump::kTypeGet);
static_assert(RTA_DST == rtdump::kAddrDst && RTA_GATEWAY == rtdump::kAddrGateway);
static_assert(AF_INET == rtdump::kFamilyInet && AF_INET6 == rtdump::kFamilyInet6 &&
              AF_LINK == rtdump::kFamilyLink);
static_assert(offsetof(sockaddr_in, sin_addr) == rtdump::kInetAddrOffset);
static_assert(offsetof(sockaddr_in6, sin6_addr) == rtdump::kInet6AddrOffset);
static_assert(offsetof(sockaddr_dl, sdl_nlen) == rtdump::kLinkNameLenOffset);
static_assert(offsetof(sockaddr_dl, sdl_alen) == rtdump::kLinkAddrLenOffset);
static_assert(offsetof(sockaddr_dl, sdl_data) == rtdump::kLinkDataOffset);

constexpr int kTries = 4;  // the table may grow between asking its size and reading it

}  // namespace

Result<std::vector<std::uint8_t>> routeTableDump(int family, int flags) {
  int mib[6] = {CTL_NET, PF_ROUTE, 0, family, NET_RT_FLAGS, flags};
  for (int i = 0; i < kTries; ++i) {
    std::size_t size = 0;
    if (::sysctl(mib, 6, nullptr, &size, nullptr, 0) != 0) {
      return makeError("sysctl NET_RT_FLAGS size: {}", errnoText(errno));
    }
    std::vector<std::uint8_t> buf(size + size / 4 + 1024);
    size = buf.size();
    if (::sysctl(mib, 6, buf.data(), &size, nullptr, 0) == 0) {
      buf.resize(size);
      return buf;
    }
    if (errno != ENOMEM) return makeError("sysctl NET_RT_FLAGS: {}", errnoText(errno));
  }
  return makeError("sysctl NET_RT_FLAGS: the table kept growing");
}

Result<std::vector<Neighbour>> readNeighbours() {
  std::vector<Neighbour> out;
  for (int family : {AF_INET, AF_INET6}) {
    auto dump = routeTableDump(family, RTF_LLINFO);
    SITEKIT_TRY(dump);
    RouteDump read = parseRouteDump(*dump);
    // What came before a bad record is still the kernel's own table.
    if (!read.fault.empty()) LOG_WARN("Neighbour table dump ends early: {}", read.fault);
    for (auto& n : read.neighbours) out.push_back(std::move(n));
  }
  return out;
}

}  // namespace sitekit::net
