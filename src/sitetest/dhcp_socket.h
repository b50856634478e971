#pragma once
// The DHCP test's socket: one IPv4 UDP socket bound to the client port,
// sending to the limited broadcast address, and reading under one deadline
// fixed when it opens.
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "net/deadline.h"
#include "net/fd.h"

namespace sitekit::sitetest {

inline constexpr const char* DHCPClientAddr = "0.0.0.0";  // every interface
inline constexpr std::uint16_t DHCPClientPort = 68;
inline constexpr const char* DHCPServerAddr = "255.255.255.255";  // limited broadcast
inline constexpr std::uint16_t DHCPServerPort = 67;
inline constexpr std::size_t DHCPMaxPktSize = 576;         // octets per receive buffer
inline constexpr std::chrono::seconds DHCPRespTimeout{5};  // from Create to the last read

// A failed read: the system's own text, and whether the deadline caused it.
struct ReadError {
  std::string text;
  bool timedOut = false;
};

// The text the user sees for a failed read.
Error niceError(const ReadError& err);

// The DHCP servers' address: 255.255.255.255:67.
sockaddr_in DHCPServerSockaddr();
// Sends pkt as one datagram from fd to to; the system's error is logged, the
// user's text is "error sending UDP packet".
Status sendDatagram(int fd, std::span<const std::uint8_t> pkt, const sockaddr_in& to);

class DHCPSocket {
 public:
  // Opens and binds the client socket now, while the process still has
  // root rights (port 68 needs them); the next Create takes it, or reports
  // why it could not be opened.
  static void OpenEarly(bool spare = false);
  // With spare, OpenEarly also keeps a second handle on the same socket for
  // one more exchange after the test closed its own: taken here, with the
  // datagrams queued so far dropped; the bind error when it never opened.
  static Result<net::Fd> TakeSpare();
  // Binds 0.0.0.0:68 with broadcasts allowed (or takes the socket that
  // OpenEarly opened) and sets the read deadline.
  Status Create();
  // Sends pkt as one datagram to 255.255.255.255:67.
  Status Send(std::span<const std::uint8_t> pkt);
  // Reads one datagram into buf (cut to its size); the count of octets read.
  Result<std::size_t> Receive(std::span<std::uint8_t> buf);
  // Closes the socket (logged even when it never opened).
  void Close();

 private:
  net::Fd conn_;
  net::Deadline deadline_{};
};

}  // namespace sitekit::sitetest
