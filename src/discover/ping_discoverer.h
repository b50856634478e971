#pragma once
// The ping sweep: one ICMP echo request (RFC 792) to every address of the
// host's own IPv4 network, up to 2048 of them, and on an Ethernet link one
// ARP request too (sweep_arp.h); every address that answers with an echo
// reply, or by ARP from a host that is no proxy, becomes a raw device
// holding its address and the MACs that answered ARP for it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "base/result.h"
#include "discover/device.h"
#include "discover/search_interface.h"
#include "discover/sweep_arp.h"
#include "net/fd.h"

namespace sitekit::discover {

inline constexpr int maxPingIPs = 2048;
inline constexpr int pingSenderCount = 40;
inline constexpr std::chrono::milliseconds pingSendPause{50};
inline constexpr std::chrono::seconds pingSearchTime{5};
inline constexpr std::size_t icmpReceiveBufferSize = 1500;
// An address that stays silent this long after a request is asked again, up
// to pingMaxRequests requests in all, while a request leaves that long
// before the search ends (see EchoSchedule).
inline constexpr std::chrono::seconds pingAnswerTime{1};
inline constexpr int pingMaxRequests = 3;

// What the listener does with one packet received from a sender (IPv4
// header included): an echo reply from an address not yet in seen is offered
// to q (its ARP answers found in book once the sweep has ended); any
// other message is logged and ignored. True when it was an echo reply.
bool processIcmpPacket(const Sender& from, std::span<const std::uint8_t> packet,
                       std::set<std::string>& seen, RawDeviceQueue& q,
                       const std::shared_ptr<const ArpBook>& book = nullptr);

class PingDiscoverer : public Discoverer {
 public:
  // Sweeps the network of scope.
  explicit PingDiscoverer(SearchScope scope = {});
  ~PingDiscoverer() override;
  PingDiscoverer(const PingDiscoverer&) = delete;
  PingDiscoverer& operator=(const PingDiscoverer&) = delete;

  // Shuts the running sweep down; does nothing when none runs.
  void abort() override;
  // Opens the raw ICMP socket and the ARP endpoint (both need root rights)
  // for the next sweep, or for every sweep.
  void openSockets(SocketLife life) override;
  // One sweep: returns once every task has ended, which is never earlier
  // than pingSearchTime after the addresses were queued, unless it fails to
  // start (no socket, no own address, a sweep already running).
  Status discover(RawDeviceQueue& q) override;
  std::string name() const override { return "ping"; }

 private:
  struct Sweep;

  // Opens the raw ICMP socket and makes the sweep's signals; fails with
  // "already initialized" while a sweep runs.
  Result<std::shared_ptr<Sweep>> init();
  // Shuts the running sweep down, once per init; given only, just when only
  // is still the running sweep (a late time-out never stops a newer one).
  void shutdown(const Sweep* only = nullptr);
  // The sweep's socket, or null once it was shut down.
  std::shared_ptr<const net::Fd> socketOf(const Sweep& s);
  // Starts the listener task.
  void listenForResponses(Sweep& s, RawDeviceQueue& q);
  // Chooses the addresses, starts the senders and queues the addresses.
  Status issueEchoRequests(Sweep& s);

  const SearchScope scope_;
  std::mutex sm_;
  bool initialized_ = false;      // guarded by sm_
  std::shared_ptr<Sweep> sweep_;  // guarded by sm_; the running sweep, until shutdown
  // Guarded by sm_: the socket that openSockets opened (or why not), taken
  // by the next init.
  std::optional<Result<net::Fd>> opened_;
  // Guarded by sm_: the ARP endpoint that openSockets opened (or why not).
  std::optional<Result<std::unique_ptr<SweepArp>>> openedArp_;
  // Guarded by sm_: with SocketLife::everySearch, what every sweep uses;
  // the socket null (and opened_ its error) when it could not be opened.
  bool keep_ = false;
  std::shared_ptr<const net::Fd> keptConn_;
  std::shared_ptr<SweepArp> keptArp_;
};

}  // namespace sitekit::discover
