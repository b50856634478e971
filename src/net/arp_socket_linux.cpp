// Linux: a packet socket for ARP's ethertype, bound to the interface, with
// the filter attached as a classic socket filter (SO_ATTACH_FILTER).
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/arp_socket.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

constexpr std::size_t largestFrame = 1522;  // an Ethernet frame with an 802.1Q tag
constexpr int framesPerRead = 64;

}  // namespace

Result<ArpDevice> openArpDevice(ArpFilter which) {
  ArpDevice dev;
  auto fd = openSocket(AF_PACKET, SOCK_RAW, htons(ETH_P_ARP));
  if (!fd) return makeError("ARP socket: {}", fd.error().text());
  dev.fd = std::move(*fd);
  std::vector<FilterInsn> prog = arpFilterProgram(which);
  std::vector<sock_filter> code;
  code.reserve(prog.size());
  for (const auto& i : prog) code.push_back(sock_filter{i.code, i.jt, i.jf, i.k});
  sock_fprog fprog{static_cast<unsigned short>(code.size()), code.data()};
  if (::setsockopt(dev.fd.get(), SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0) {
    return makeError("ARP socket: filter: {}", errnoText(errno));
  }
  return dev;
}

Status bindArpDevice(ArpDevice& dev, const std::string& ifName) {
  dev.ifIndex = static_cast<int>(::if_nametoindex(ifName.c_str()));
  if (dev.ifIndex == 0) return makeError("ARP socket on {}: {}", ifName, errnoText(errno));
  auto mac = interfaceMac(ifName);
  if (!mac) return makeError("ARP socket on {}: {}", ifName, mac.error().text());
  dev.mac = *mac;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ARP);
  at.sll_ifindex = dev.ifIndex;
  if (::bind(dev.fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    return makeError("ARP socket on {}: bind: {}", ifName, errnoText(errno));
  }
  // Frames of any interface queued before the binding took hold are
  // dropped unread.
  char scrap[1];
  while (::recv(dev.fd.get(), scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
  }
  return Status::success();
}

Status writeArpFrame(const ArpDevice& dev, std::span<const std::uint8_t> frame) {
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = dev.ifIndex;
  to.sll_halen = 6;
  if (frame.size() >= 6) std::memcpy(to.sll_addr, frame.data(), 6);
  for (;;) {
    if (::sendto(dev.fd.get(), frame.data(), frame.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
      return Status::success();
    }
    if (errno != EINTR) return Error(errnoText(errno));
  }
}

Result<std::vector<std::vector<std::uint8_t>>> readArpFrames(const ArpDevice& dev) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < framesPerRead; ++i) {
    std::vector<std::uint8_t> buf(largestFrame);
    sockaddr_ll from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(dev.fd.get(), buf.data(), buf.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || !frames.empty()) break;
      return Error(errnoText(errno));
    }
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    buf.resize(static_cast<std::size_t>(n));
    frames.push_back(std::move(buf));
  }
  return frames;
}

}  // namespace sitekit::net
