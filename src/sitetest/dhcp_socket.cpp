#include "sitetest/dhcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/duration_text.h"
#include "base/log.h"
#include "net/address.h"

namespace sitekit::sitetest {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in ipv4Addr(const char* ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &sa.sin_addr);
  return sa;
}

}  // namespace

Error niceError(const ReadError& err) {
  return Error(err.timedOut ? "DHCP server did not respond" : "Error reading UDP packet");
}

Status DHCPSocket::Create() {
  const std::string local = net::joinHostPort(DHCPClientAddr, DHCPClientPort);
  LOG_INFO("Binding to UDP address {}", local);
  net::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const char* step = "socket";
  int on = 1;
  if (fd) {
    step = "setsockopt SO_BROADCAST";
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0) {
      step = "bind";
      sockaddr_in sa = ipv4Addr(DHCPClientAddr, DHCPClientPort);
      if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) step = nullptr;
    }
  }
  if (step != nullptr) {
    LOG_ERROR("{} {}: {}", step, local, std::strerror(errno));
    return makeError("error binding to local UDP port {}", DHCPClientPort);
  }
  conn_ = std::move(fd);
  LOG_INFO("Setting socket timeout to {}", durationText(DHCPRespTimeout));
  deadline_ = Clock::now() + DHCPRespTimeout;
  return {};
}

Status DHCPSocket::Send(std::span<const std::uint8_t> pkt) {
  const std::string dest = net::joinHostPort(DHCPServerAddr, DHCPServerPort);
  LOG_INFO("Sending DHCP request to {}", dest);
  sockaddr_in sa = ipv4Addr(DHCPServerAddr, DHCPServerPort);
  ssize_t n = -1;
  if (conn_) {
    do {
      n = ::sendto(conn_.get(), pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&sa),
                   sizeof sa);
    } while (n < 0 && errno == EINTR);
  } else {
    errno = EBADF;
  }
  if (n < 0) {
    LOG_ERROR("sendto {}: {}", dest, std::strerror(errno));
    return makeError("error sending UDP packet");
  }
  return {};
}

Result<std::size_t> DHCPSocket::Receive(std::span<std::uint8_t> buf) {
  LOG_INFO("Reading from socket");
  auto fail = [](ReadError e) {
    LOG_ERROR("{}", e.text);
    return niceError(e);
  };
  if (!conn_) return fail({"read: socket not open", false});
  for (;;) {
    auto left = deadline_ - Clock::now();
    if (left <= Clock::duration::zero()) return fail({"read: i/o timeout", true});
    // Round up so that poll never wakes before the deadline.
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    pollfd p{conn_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) return fail({fmt::format("poll: {}", std::strerror(errno)), false});
    if (r <= 0) continue;  // the loop head decides between the deadline and a retry
    ssize_t n = ::recv(conn_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return fail({fmt::format("read: {}", std::strerror(errno)), false});
  }
}

void DHCPSocket::Close() {
  LOG_INFO("Closing socket");
  conn_.reset();
}

}  // namespace sitekit::sitetest
