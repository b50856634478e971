#pragma once
// A link-layer endpoint for ARP on one Ethernet interface: on Linux a packet
// socket (AF_PACKET, ARP's ethertype), on macOS a BPF device (/dev/bpf*),
// each opened with root rights and given a kernel filter before they are
// given up (arp_socket_linux.cpp, arp_socket_macos.cpp; arp_socket_other.cpp
// where neither exists). Frames are parsed only here, after the drop.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/arp_frame.h"
#include "net/fd.h"

namespace sitekit::net {

// Which ARP frames the kernel lets through: replies (a sweep's), or replies
// and requests (a conflict probe, which must also hear another host's
// probes and announcements).
enum class ArpFilter { replies, repliesAndRequests };

// One instruction of a classic BPF program (the same encoding on Linux's
// socket filters and the BSD packet filter).
struct FilterInsn {
  std::uint16_t code;
  std::uint8_t jt;
  std::uint8_t jf;
  std::uint32_t k;
};

// The kernel filter for `which`: an untagged ARP frame whose operation it
// passes, whole; every other frame dropped.
std::vector<FilterInsn> arpFilterProgram(ArpFilter which);

// The Ethernet address of the interface named ifName.
Result<Mac> interfaceMac(const std::string& ifName);

// An open link-layer endpoint: its descriptor, the interface's index and
// MAC, and (BPF) the size one read must offer.
struct ArpDevice {
  Fd fd;
  int ifIndex = 0;
  Mac mac{};
  std::size_t readSize = 0;
};

// The platform's form. Opens an endpoint with the filter attached (this
// needs root); an error where the system has none.
Result<ArpDevice> openArpDevice(ArpFilter which);
// Binds dev to the Ethernet interface named ifName (no rights needed);
// frames queued before are dropped unread.
Status bindArpDevice(ArpDevice& dev, const std::string& ifName);
// Both, for a caller that holds root rights and knows the interface.
Result<ArpDevice> openArpDevice(const std::string& ifName, ArpFilter which);
// Sends one whole Ethernet frame on the interface.
Status writeArpFrame(const ArpDevice& dev, std::span<const std::uint8_t> frame);
// Every frame that is ready now, without waiting (empty when none); frames
// the host itself sent are left out.
Result<std::vector<std::vector<std::uint8_t>>> readArpFrames(const ArpDevice& dev);

class ArpSocket {
 public:
  explicit ArpSocket(ArpDevice dev) : dev_(std::move(dev)) {}
  // The interface's own MAC address.
  const Mac& mac() const { return dev_.mac; }
  // Sends one frame; the system's error when it refuses.
  Status send(std::span<const std::uint8_t> frame) const;
  // The ARP packets that arrive within wait, or at once once some are
  // ready; empty when wait passed or cancelFd became readable first.
  Result<std::vector<ArpPacket>> receive(int cancelFd, std::chrono::milliseconds wait) const;

 private:
  ArpDevice dev_;
};

}  // namespace sitekit::net
