// The neighbour table from the kernel over rtnetlink (RFC 3549):
// one RTM_GETNEIGH dump request for every family, read until NLMSG_DONE.
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "net/address.h"
#include "net/fd.h"
#include "net/neighbours.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

constexpr int replyTimeoutMs = 2000;  // the kernel answers at once; this only bounds a stall

// The entry of one RTM_NEWNEIGH message, when it has an address and a usable
// six-byte link-layer address.
std::optional<Neighbour> entryOf(const nlmsghdr* h) {
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return std::nullopt;
  const auto* nd = static_cast<const ndmsg*>(NLMSG_DATA(h));
  if (nd->ndm_state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NOARP)) return std::nullopt;
  if (nd->ndm_family != AF_INET && nd->ndm_family != AF_INET6) return std::nullopt;
  const unsigned char* dst = nullptr;
  const unsigned char* lladdr = nullptr;
  int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
  for (const rtattr* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(nd) +
                                                          NLMSG_ALIGN(sizeof(ndmsg)));
       RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    std::size_t n = RTA_PAYLOAD(a);
    const auto* data = static_cast<const unsigned char*>(RTA_DATA(a));
    if (a->rta_type == NDA_DST && n == (nd->ndm_family == AF_INET ? 4u : 16u)) dst = data;
    if (a->rta_type == NDA_LLADDR && n == 6) lladdr = data;
  }
  if (dst == nullptr || lladdr == nullptr) return std::nullopt;
  static const unsigned char zero[6] = {};
  if (std::memcmp(lladdr, zero, 6) == 0) return std::nullopt;
  sockaddr_storage ss{};
  if (nd->ndm_family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    std::memcpy(&sin->sin_addr, dst, 4);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    std::memcpy(sin6->sin6_addr.s6_addr, dst, 16);
  }
  return Neighbour{ipText(reinterpret_cast<const sockaddr*>(&ss)), macText(lladdr)};
}

}  // namespace

Result<std::vector<Neighbour>> readNeighbours() {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return makeError("netlink socket: {}", errnoText(errno));

  struct {
    nlmsghdr h;
    ndmsg nd;
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
  req.h.nlmsg_type = RTM_GETNEIGH;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.nd.ndm_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &req, req.h.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return makeError("netlink RTM_GETNEIGH: {}", errnoText(errno));
  }

  std::vector<Neighbour> out;
  alignas(nlmsghdr) char buf[32768];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, replyTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return makeError("netlink RTM_GETNEIGH: no answer");
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return makeError("netlink recv: {}", errnoText(errno));
    }
    auto left = static_cast<unsigned>(n);
    for (const auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != req.h.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return out;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return makeError("netlink RTM_GETNEIGH: {}", errnoText(-e->error));
      }
      if (h->nlmsg_type != RTM_NEWNEIGH) continue;
      if (auto entry = entryOf(h)) out.push_back(std::move(*entry));
    }
  }
}

}  // namespace sitekit::net
