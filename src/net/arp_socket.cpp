#include "net/arp_socket.h"

#include <poll.h>

#include <cerrno>

#include "net/interfaces.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

// Classic BPF opcodes (bpf(4), Linux's filter.h): the same numbers on both.
constexpr std::uint16_t ldHalfAbs = 0x28;  // BPF_LD | BPF_H | BPF_ABS
constexpr std::uint16_t jumpIfEq = 0x15;   // BPF_JMP | BPF_JEQ | BPF_K
constexpr std::uint16_t ret = 0x06;        // BPF_RET | BPF_K
constexpr std::uint32_t arpOpOffset = etherHeaderLength + 6;
constexpr std::uint32_t wholeFrame = 0xffff;

}  // namespace

Result<Mac> interfaceMac(const std::string& ifName) {
  auto ifs = listInterfaces();
  if (!ifs) return ifs.error();
  for (const auto& i : *ifs) {
    if (i.name != ifName) continue;
    if (auto mac = parseMac(i.hardwareAddr)) return *mac;
    return makeError("{} has no Ethernet address", ifName);
  }
  return makeError("no interface {}", ifName);
}

Result<ArpDevice> openArpDevice(const std::string& ifName, ArpFilter which) {
  auto dev = openArpDevice(which);
  if (!dev) return dev;
  if (Status st = bindArpDevice(*dev, ifName); !st) return st.error();
  return dev;
}

std::vector<FilterInsn> arpFilterProgram(ArpFilter which) {
  // A request passes only for a conflict probe: both of its exits then go
  // to "accept"; else both go to "drop".
  const std::uint8_t request = which == ArpFilter::repliesAndRequests ? 0 : 1;
  return {
      {ldHalfAbs, 0, 0, 12},                // the ethertype
      {jumpIfEq, 0, 4, etherTypeArp},       // not ARP: drop
      {ldHalfAbs, 0, 0, arpOpOffset},       // the operation
      {jumpIfEq, 1, 0, arpReply},           // a reply: accept
      {jumpIfEq, request, 1, arpRequest},   // a request: as asked; other: drop
      {ret, 0, 0, wholeFrame},              // accept
      {ret, 0, 0, 0},                       // drop
  };
}

Status ArpSocket::send(std::span<const std::uint8_t> frame) const {
  return writeArpFrame(dev_, frame);
}

Result<std::vector<ArpPacket>> ArpSocket::receive(int cancelFd,
                                                  std::chrono::milliseconds wait) const {
  pollfd fds[2] = {{dev_.fd.get(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
  int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
  if (n < 0) {
    if (errno == EINTR) return std::vector<ArpPacket>{};
    return Error(errnoText(errno));
  }
  if (n == 0 || fds[1].revents != 0 || fds[0].revents == 0) return std::vector<ArpPacket>{};
  auto frames = readArpFrames(dev_);
  if (!frames) return frames.error();
  std::vector<ArpPacket> out;
  for (const auto& f : *frames) {
    if (auto p = readArpFrame(f)) out.push_back(*p);
  }
  return out;
}

}  // namespace sitekit::net
