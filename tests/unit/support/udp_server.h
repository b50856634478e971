#pragma once
// A UDP server of our own for wire tests: bound on a thread inside a test
// namespace, it hands the first datagram it receives to a handler, which
// answers with whatever the test needs (broken replies included).
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "net/fd.h"
#include "support/netns.h"

namespace sitekit::testing {

using Bytes = std::vector<std::uint8_t>;

struct Datagram {
  Bytes data;
  sockaddr_storage from{};
  socklen_t fromLen = 0;
};

class UdpServer {
 public:
  enum class Bind {
    dualStack,        // [::]:port, taking IPv4 too
    ipv4Broadcast,    // 0.0.0.0:port, allowed to send broadcasts
  };
  using Handler = std::function<void(UdpServer&, const Datagram&)>;

  // Starts serving; returns once the socket is bound (see bound()).
  UdpServer(const Netns& ns, Bind bind, std::uint16_t port, Handler handler);
  // Stops and joins.
  ~UdpServer();
  UdpServer(const UdpServer&) = delete;
  UdpServer& operator=(const UdpServer&) = delete;

  bool bound() const { return bound_; }
  // Ends the wait for a datagram and any loop of the handler; joins.
  void stop();
  // True once stop() was called (for handlers that keep sending).
  bool stopping() const { return stop_; }

  // Sends b back to the datagram's sender.
  void reply(const Datagram& to, const Bytes& b);
  // Sends b to 255.255.255.255:port.
  void broadcast(std::uint16_t port, const Bytes& b);

 private:
  net::Fd fd_;
  std::atomic<bool> stop_{false};
  bool bound_ = false;
  std::thread thread_;
};

}  // namespace sitekit::testing
