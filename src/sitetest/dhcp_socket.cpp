#include "sitetest/dhcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "base/duration_text.h"
#include "base/log.h"
#include "net/address.h"
#include "net/deadline.h"
#include "net/socket.h"

namespace sitekit::sitetest {
namespace {

sockaddr_in ipv4Addr(const char* ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &sa.sin_addr);
  return sa;
}

// The client socket bound to 0.0.0.0:68 with broadcasts allowed, or the
// system's reason.
Result<net::Fd> openClientSocket() {
  auto fd = net::openSocket(AF_INET, SOCK_DGRAM, 0);
  if (!fd) return fd.error();
  int on = 1;
  if (::setsockopt(fd->get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return makeError("setsockopt SO_BROADCAST: {}", net::errnoText(errno));
  }
  sockaddr_in sa = ipv4Addr(DHCPClientAddr, DHCPClientPort);
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return makeError("bind {}: {}", net::joinHostPort(DHCPClientAddr, DHCPClientPort),
                     net::errnoText(errno));
  }
  return fd;
}

// Discards the datagrams that came in while the socket waited for Create
// (other clients' broadcast offers): none of them can answer a request not
// yet sent.
void dropQueued(int fd) {
  std::uint8_t byte = 0;
  for (int i = 0; i < 100000; ++i) {
    if (::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno != EINTR) return;
  }
}

// What OpenEarly opened, until Create takes it. The test sequence runs on
// the main task alone.
std::optional<Result<net::Fd>>& openedEarly() {
  static std::optional<Result<net::Fd>> opened;
  return opened;
}

// The second handle that OpenEarly kept, until TakeSpare takes it.
std::optional<Result<net::Fd>>& spareHandle() {
  static std::optional<Result<net::Fd>> spare;
  return spare;
}

}  // namespace

void DHCPSocket::OpenEarly(bool spare) {
  openedEarly() = openClientSocket();
  if (!spare) return;
  Result<net::Fd>& opened = *openedEarly();
  if (!opened) {
    spareHandle() = opened.error();
    return;
  }
  net::Fd copy(::fcntl(opened->get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) {
    spareHandle() = makeError("dup: {}", net::errnoText(errno));
  } else {
    spareHandle() = std::move(copy);
  }
}

Result<net::Fd> DHCPSocket::TakeSpare() {
  Result<net::Fd> fd =
      spareHandle() ? std::move(*spareHandle()) : Result<net::Fd>(makeError("not opened"));
  spareHandle().reset();
  if (!fd) {
    LOG_ERROR("{}", fd.error().text());
    return makeError("error binding to local UDP port {}", DHCPClientPort);
  }
  dropQueued(fd->get());
  return fd;
}

Error niceError(const ReadError& err) {
  return Error(err.timedOut ? "DHCP server did not respond" : "Error reading UDP packet");
}

Status DHCPSocket::Create() {
  const std::string local = net::joinHostPort(DHCPClientAddr, DHCPClientPort);
  LOG_INFO("Binding to UDP address {}", local);
  const bool early = openedEarly().has_value();
  Result<net::Fd> fd = early ? std::move(*openedEarly()) : openClientSocket();
  openedEarly().reset();
  if (!fd) {
    LOG_ERROR("{}", fd.error().text());
    return makeError("error binding to local UDP port {}", DHCPClientPort);
  }
  if (early) dropQueued(fd->get());
  conn_ = std::move(*fd);
  LOG_INFO("Setting socket timeout to {}", durationText(DHCPRespTimeout));
  deadline_ = std::chrono::steady_clock::now() + DHCPRespTimeout;
  return {};
}

sockaddr_in DHCPServerSockaddr() {
  return ipv4Addr(DHCPServerAddr, DHCPServerPort);
}

Status sendDatagram(int fd, std::span<const std::uint8_t> pkt, const sockaddr_in& to) {
  const std::string dest =
      net::joinHostPort(net::ipText(reinterpret_cast<const sockaddr*>(&to)), ntohs(to.sin_port));
  LOG_INFO("Sending DHCP request to {}", dest);
  ssize_t n = -1;
  if (fd >= 0) {
    do {
      n = ::sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
    } while (n < 0 && errno == EINTR);
  } else {
    errno = EBADF;
  }
  if (n < 0) {
    LOG_ERROR("sendto {}: {}", dest, net::errnoText(errno));
    return makeError("error sending UDP packet");
  }
  return {};
}

Status DHCPSocket::Send(std::span<const std::uint8_t> pkt) {
  return sendDatagram(conn_ ? conn_.get() : -1, pkt, DHCPServerSockaddr());
}

Result<std::size_t> DHCPSocket::Receive(std::span<std::uint8_t> buf) {
  LOG_INFO("Reading from socket");
  auto fail = [](ReadError e) {
    LOG_ERROR("{}", e.text);
    return niceError(e);
  };
  if (!conn_) return fail({"read: socket not open", false});
  auto n = net::recvUntil(conn_.get(), buf, deadline_);
  if (!n) return fail({n.error().text(), false});
  if (!*n) return fail({"read: i/o timeout", true});
  return **n;
}

void DHCPSocket::Close() {
  LOG_INFO("Closing socket");
  conn_.reset();
}

}  // namespace sitekit::sitetest
