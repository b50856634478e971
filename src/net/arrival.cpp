#include "net/arrival.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/address.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

// The interface's name, or empty when the system has none for index.
std::string nameOfIndex(int index) {
  char name[IF_NAMESIZE + 1] = {};
  if (index <= 0 || ::if_indextoname(static_cast<unsigned>(index), name) == nullptr) return {};
  return name;
}

// The arrival interface that the packet information of msg names; 0 when
// there is none.
int pktinfoIndex(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
        c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      return static_cast<int>(info.ipi_ifindex);
    }
    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
        c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
      in6_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      return static_cast<int>(info.ipi6_ifindex);
    }
  }
  return 0;
}

}  // namespace

Status askArrivalInterface(int fd, int af) {
  int on = 1;
  // macOS names the receiving twin of IP_PKTINFO by the same number.
  int rc = af == AF_INET6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on)
                          : ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  if (rc != 0) {
    return makeError("setsockopt {}: {}", af == AF_INET6 ? "IPV6_RECVPKTINFO" : "IP_PKTINFO",
                     errnoText(errno));
  }
  return {};
}

Result<std::optional<Arrival>> readArrival(int fd, std::span<std::uint8_t> buf) {
  sockaddr_storage from{};
  iovec iov{buf.data(), buf.size()};
  alignas(cmsghdr) unsigned char control[256] = {};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::optional<Arrival>{};
    return makeError("recvmsg: {}", errnoText(errno));
  }
  const auto* sa = reinterpret_cast<const sockaddr*>(&from);
  Arrival a;
  a.from = ipText(sa);
  a.fromZone = zoneText(sa);
  a.size = std::min(static_cast<std::size_t>(n), buf.size());
  a.via.index = pktinfoIndex(msg);
  if (a.via.index == 0 && from.ss_family == AF_INET6) {
    // A link-local sender's scope is its interface even without the packet
    // information.
    a.via.index = static_cast<int>(reinterpret_cast<const sockaddr_in6*>(&from)->sin6_scope_id);
  }
  a.via.name = nameOfIndex(a.via.index);
  return std::optional<Arrival>{std::move(a)};
}

}  // namespace sitekit::net
