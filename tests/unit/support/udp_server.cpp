#include "support/udp_server.h"
#include "support/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <future>

namespace sitekit::testing {

UdpServer::UdpServer(const Netns& ns, Bind bind, std::uint16_t port, Handler handler) {
  std::promise<bool> ready;
  thread_ = ns.thread([&, handler = std::move(handler)] {
    int on = 1, off = 0;
    bool ok;
    if (bind == Bind::dualStack) {
      fd_ = testSocket(AF_INET6, SOCK_DGRAM);
      ::setsockopt(fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_port = htons(port);
      ok = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    } else {
      fd_ = testSocket(AF_INET, SOCK_DGRAM);
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port);
      ok = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ready.set_value(ok);
    if (!ok) return;
    pollfd p{fd_.get(), POLLIN, 0};
    while (::poll(&p, 1, 50) != 1) {
      if (stop_) return;
    }
    Datagram d;
    d.data.resize(65536);
    d.fromLen = sizeof d.from;
    ssize_t n = ::recvfrom(fd_.get(), d.data.data(), d.data.size(), 0,
                           reinterpret_cast<sockaddr*>(&d.from), &d.fromLen);
    if (n < 0) return;
    d.data.resize(static_cast<std::size_t>(n));
    handler(*this, d);
  });
  bound_ = ready.get_future().get();
}

UdpServer::~UdpServer() { stop(); }

void UdpServer::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void UdpServer::reply(const Datagram& to, const Bytes& b) {
  ::sendto(fd_.get(), b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to.from), to.fromLen);
}

void UdpServer::broadcast(std::uint16_t port, const Bytes& b) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  ::sendto(fd_.get(), b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace sitekit::testing
