#pragma once
// The multicast UDP discoverer: one socket per IP family, the engine's group
// joined on every usable interface, search requests sent at 0 s and 3 s (or
// as the engine says, and to its broadcast address too), the
// first datagram of every sender turned into a raw device by the engine, for
// a search of 5 seconds.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "discover/device.h"
#include "discover/search_interface.h"
#include "discover/udp_engine.h"
#include "net/interfaces.h"

namespace sitekit::discover {

constexpr std::chrono::seconds searchDuration{5};

class UdpDiscoverer : public Discoverer {
 public:
  // Searches the interfaces of scope.
  explicit UdpDiscoverer(std::unique_ptr<const UdpEngine> engine, SearchScope scope = {});
  ~UdpDiscoverer() override;

  // Shuts a running search down at once; does nothing when none runs.
  void abort() override;
  // Opens the sockets of the next search (or of every search) now
  // (binding the mDNS port may need root rights where another user's
  // responder holds it).
  void openSockets(SocketLife life) override;
  // One whole search; returns once the 5-second time-out has fired and every
  // task of the search has ended.
  Status discover(RawDeviceQueue& q) override;
  // The engine's name.
  std::string name() const override;

 private:
  struct Sockets;
  struct Search;
  struct Opened;

  // The interfaces and sockets of one search, with its signals.
  Opened openSearch() const;
  // Takes the search that openSockets opened, or opens one, under sm_.
  Result<std::shared_ptr<Search>> init();
  // Stops the current search (only the one of that generation, when given):
  // raises its signals and lets go of its sockets, which close as soon as its
  // tasks have let go of them too. Once per init.
  void shutdown(std::optional<std::uint64_t> generation = std::nullopt);
  std::thread listenForResponses(std::shared_ptr<Search> s, int fd, RawDeviceQueue& q);
  std::thread issueSearchRequests(std::shared_ptr<Search> s,
                                  std::vector<std::vector<std::uint8_t>> requests);

  const std::unique_ptr<const UdpEngine> engine_;
  const SearchScope scope_;
  std::mutex sm_;
  bool initialized_ = false;          // guarded by sm_
  std::uint64_t generation_ = 0;      // guarded by sm_; counts inits
  std::shared_ptr<Search> current_;   // guarded by sm_
  std::unique_ptr<Opened> opened_;    // guarded by sm_; taken by the next init
  bool keep_ = false;                 // guarded by sm_; opened_ serves every init
};

// The interfaces of ifs that are up, not loopback and multicast, in order;
// every decision is logged at debug.
std::vector<net::NetInterface> usableInterfaces(const std::vector<net::NetInterface>& ifs);
// usableInterfaces of the system's list, within scope.
Result<std::vector<net::NetInterface>> getInterfaces(const SearchScope& scope);

}  // namespace sitekit::discover
