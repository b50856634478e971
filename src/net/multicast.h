#pragma once
// UDP sockets for multicast search protocols: one socket per family bound to
// the group's port, groups joined per interface, datagrams sent out of a
// chosen interface, and receiving that a cancel signal interrupts at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/fd.h"
#include "net/interfaces.h"

namespace sitekit::net {

// A UDP socket bound to the wildcard address on port (0: any free port) with
// address and port reuse, so other sockets on the host can share the port;
// IPv6-only for IPv6; multicast loopback off; each datagram's arrival
// interface named (net/arrival.h); group joined on every interface of ifs.
// Errors carry the system's own text.
Result<Fd> listenMCastV4(const std::string& group, std::uint16_t port,
                         const std::vector<NetInterface>& ifs);
Result<Fd> listenMCastV6(const std::string& group, std::uint16_t port,
                         const std::vector<NetInterface>& ifs);

// Lets fd send to a broadcast address (SO_BROADCAST).
Status allowBroadcast(int fd);

// Joins group on each interface of ifs, named by its index; fails only when
// no join succeeded ("failed to join V4 group address group:port on any interface").
Status joinMCastGroupV4(int fd, const std::string& group, std::uint16_t port,
                        const std::vector<NetInterface>& ifs);
Status joinMCastGroupV6(int fd, const std::string& group, std::uint16_t port,
                        const std::vector<NetInterface>& ifs);

// Sends data to dest:port out of interface ifIndex; with ifIndex 0, one
// datagram out of every interface of ifs, each naming its interface in
// IP_PKTINFO / IPV6_PKTINFO. Fails only when no datagram went out.
Status multicastV4(std::span<const std::uint8_t> data, int ifIndex, const std::string& dest,
                   std::uint16_t port, int fd, const std::vector<NetInterface>& ifs);
Status multicastV6(std::span<const std::uint8_t> data, int ifIndex, const std::string& dest,
                   std::uint16_t port, int fd, const std::vector<NetInterface>& ifs);

// The port of fd's local address; 0 when it cannot be read.
std::uint16_t getLocalPort(int fd);

// One received datagram: the sender's IP address as text (no zone), the
// zone of a link-local IPv6 sender (zoneText, net/address.h), the interface
// it arrived on and the bytes received.
struct Datagram {
  std::string from;
  std::string fromZone;
  InterfaceRef via;
  std::vector<std::uint8_t> data;
};

// Waits, with no time limit, for one datagram on fd, read into a fresh
// buffer of maxLen bytes (a longer datagram is cut), or until cancelFd
// becomes readable: then nullopt.
Result<std::optional<Datagram>> receiveDatagram(int fd, int cancelFd, std::size_t maxLen);

}  // namespace sitekit::net
