#include "net/multicast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "net/address.h"
#include "net/arrival.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

// What differs between the IPv4 and the IPv6 twin of each operation.
struct Family {
  int af;
  int level;  // IPPROTO_IP or IPPROTO_IPV6
  const char* tag;
};
constexpr Family familyV4{AF_INET, IPPROTO_IP, "V4"};
constexpr Family familyV6{AF_INET6, IPPROTO_IPV6, "V6"};

struct SockAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&ss); }
};

// ip:port of the family; an empty ip is the wildcard address.
Result<SockAddr> sockAddr(const Family& fam, const std::string& ip, std::uint16_t port) {
  SockAddr a;
  int ok = 1;
  if (fam.af == AF_INET) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    if (!ip.empty()) ok = ::inet_pton(AF_INET, ip.c_str(), &in.sin_addr);
    setSockaddrLength(in);
    std::memcpy(&a.ss, &in, sizeof in);
    a.len = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    if (!ip.empty()) ok = ::inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr);
    setSockaddrLength(in6);
    std::memcpy(&a.ss, &in6, sizeof in6);
    a.len = sizeof in6;
  }
  if (ok != 1) return makeError("'{}' is not an IPv{} address", ip, fam.tag[1]);
  return a;
}

Status setOption(int fd, int level, int name, const void* v, socklen_t len, const char* what) {
  if (::setsockopt(fd, level, name, v, len) != 0) {
    return makeError("setsockopt {}: {}", what, errnoText(errno));
  }
  return {};
}

Status setIntOption(int fd, int level, int name, int v, const char* what) {
  return setOption(fd, level, name, &v, sizeof v, what);
}

Status joinGroup(const Family& fam, int fd, const std::string& group, std::uint16_t port,
                 const std::vector<NetInterface>& ifs) {
  // MCAST_JOIN_GROUP (RFC 3678) names the interface by index for both
  // families, on Linux and macOS alike.
  auto addr = sockAddr(fam, group, 0);
  bool joined = false;
  if (addr) {
    for (const auto& itf : ifs) {
      group_req req{};
      req.gr_interface = static_cast<std::uint32_t>(itf.index);
      std::memcpy(&req.gr_group, &addr->ss, addr->len);
      if (::setsockopt(fd, fam.level, MCAST_JOIN_GROUP, &req, sizeof req) == 0) joined = true;
    }
  }
  if (!joined) {
    return makeError("failed to join {} group address {} on any interface", fam.tag,
                     joinHostPort(group, port));
  }
  return {};
}

Result<Fd> listenMCast(const Family& fam, const std::string& group, std::uint16_t port,
                       const std::vector<NetInterface>& ifs) {
  LOG_DEBUG("Binding to: {}", joinHostPort(group, port));
  auto opened = openSocket(fam.af, SOCK_DGRAM, 0);
  SITEKIT_TRY(opened);
  Fd fd = std::move(*opened);
  SITEKIT_TRY(setIntOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR"));
  SITEKIT_TRY(setIntOption(fd.get(), SOL_SOCKET, SO_REUSEPORT, 1, "SO_REUSEPORT"));
  // A flood (or a large site answering at once) must not push the answers
  // of the devices after it out of a full buffer.
  widenReceiveBuffer(fd.get(), discoveryReceiveBuffer);
  if (fam.af == AF_INET6) {
    SITEKIT_TRY(setIntOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1, "IPV6_V6ONLY"));
  }
  // Bound to the wildcard address: the group's own address would be
  // accepted by Linux but not by every system.
  auto wildcard = sockAddr(fam, "", port);
  SITEKIT_TRY(wildcard);
  if (::bind(fd.get(), wildcard->get(), wildcard->len) != 0) {
    return makeError("bind {}: {}", joinHostPort(fam.af == AF_INET ? "0.0.0.0" : "::", port),
                     errnoText(errno));
  }
  LOG_DEBUG("Setting up packet connection");
  LOG_DEBUG("Disabling multicast loopback");
  if (fam.af == AF_INET) {
    unsigned char off = 0;  // macOS insists on a byte here
    SITEKIT_TRY(setOption(fd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off,
                          "IP_MULTICAST_LOOP"));
  } else {
    unsigned int off = 0;
    SITEKIT_TRY(setOption(fd.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof off,
                          "IPV6_MULTICAST_LOOP"));
  }
  SITEKIT_TRY(askArrivalInterface(fd.get(), fam.af));
  LOG_DEBUG("Joining multicast group: {}", joinHostPort(group, port));
  SITEKIT_TRY(joinGroup(fam, fd.get(), group, port, ifs));
  return fd;
}

// One datagram to dest out of interface ifIndex, named in the datagram's
// packet information with no source address (RFC 3542 for IPv6).
Status sendVia(const Family& fam, std::span<const std::uint8_t> data, int ifIndex,
               const SockAddr& dest, int fd) {
  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(dest.get());
  msg.msg_namelen = dest.len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  if (fam.af == AF_INET) {
    in_pktinfo info{};
    info.ipi_ifindex = ifIndex;
    msg.msg_controllen = CMSG_SPACE(sizeof info);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  } else {
    in6_pktinfo info{};
    info.ipi6_ifindex = static_cast<unsigned>(ifIndex);
    msg.msg_controllen = CMSG_SPACE(sizeof info);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  for (;;) {
    if (::sendmsg(fd, &msg, 0) >= 0) return {};
    if (errno != EINTR) return makeError("sendmsg: {}", errnoText(errno));
  }
}

Status multicast(const Family& fam, std::span<const std::uint8_t> data, int ifIndex,
                 const std::string& destIp, std::uint16_t port, int fd,
                 const std::vector<NetInterface>& ifs) {
  auto dest = sockAddr(fam, destIp, port);
  SITEKIT_TRY(dest);
  if (ifIndex != 0) return sendVia(fam, data, ifIndex, *dest, fd);
  std::string destText = joinHostPort(destIp, port);
  bool sent = false;
  for (const auto& itf : ifs) {
    Status st = sendVia(fam, data, itf.index, *dest, fd);
    if (st) {
      sent = true;
    } else {
      LOG_DEBUG("Failed to multicast {} to dest {} with interface {} ({}): {}\n", fam.tag,
                destText, itf.name, itf.index, st.error().text());
    }
  }
  if (!sent) return makeError("failed to multicast {} to dest {} on any interface", fam.tag, destText);
  return {};
}

}  // namespace

Result<Fd> listenMCastV4(const std::string& group, std::uint16_t port,
                         const std::vector<NetInterface>& ifs) {
  return listenMCast(familyV4, group, port, ifs);
}

Result<Fd> listenMCastV6(const std::string& group, std::uint16_t port,
                         const std::vector<NetInterface>& ifs) {
  return listenMCast(familyV6, group, port, ifs);
}

Status allowBroadcast(int fd) {
  return setIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1, "SO_BROADCAST");
}

Status joinMCastGroupV4(int fd, const std::string& group, std::uint16_t port,
                        const std::vector<NetInterface>& ifs) {
  return joinGroup(familyV4, fd, group, port, ifs);
}

Status joinMCastGroupV6(int fd, const std::string& group, std::uint16_t port,
                        const std::vector<NetInterface>& ifs) {
  return joinGroup(familyV6, fd, group, port, ifs);
}

Status multicastV4(std::span<const std::uint8_t> data, int ifIndex, const std::string& dest,
                   std::uint16_t port, int fd, const std::vector<NetInterface>& ifs) {
  return multicast(familyV4, data, ifIndex, dest, port, fd, ifs);
}

Status multicastV6(std::span<const std::uint8_t> data, int ifIndex, const std::string& dest,
                   std::uint16_t port, int fd, const std::vector<NetInterface>& ifs) {
  return multicast(familyV6, data, ifIndex, dest, port, fd, ifs);
}

std::uint16_t getLocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

Result<std::optional<Datagram>> receiveDatagram(int fd, int cancelFd, std::size_t maxLen) {
  for (;;) {
    pollfd p[2] = {{cancelFd, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return makeError("poll: {}", errnoText(errno));
    }
    if (p[0].revents != 0) return std::optional<Datagram>{};
    if (p[1].revents == 0) continue;
    Datagram d;
    d.data.resize(maxLen);
    // Never blocks: a datagram that poll saw may still be dropped (a bad
    // checksum), and then the wait goes on.
    auto got = readArrival(fd, d.data);
    SITEKIT_TRY(got);
    if (!*got) continue;
    d.data.resize((*got)->size);
    d.from = std::move((*got)->from);
    d.fromZone = std::move((*got)->fromZone);
    d.via = std::move((*got)->via);
    return std::optional<Datagram>{std::move(d)};
  }
}

}  // namespace sitekit::net
