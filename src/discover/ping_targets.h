#pragma once
// Which addresses the ping sweep pings: the host's own IPv4 address on its
// default route, the network of the interface that holds it, and every
// address of that network up to a limit.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "discover/search_interface.h"

namespace sitekit::discover {

// An IPv4 address in network byte order.
using IPv4 = std::array<std::uint8_t, 4>;

// A network: its address (host bits cleared) and its mask.
struct IPv4Net {
  IPv4 ip{};
  IPv4 mask{};
  // True when ip and a agree on every bit of the mask.
  bool contains(const IPv4& a) const;
};

// Addresses to ping; truncated when a limit cut the list short.
struct IPList {
  std::vector<IPv4> ips;
  bool truncated = false;
  // Set by getAllLocalNetIPs: the swept network and the host's own address
  // in it.
  IPv4Net network{};
  IPv4 own{};
};

// Dotted decimal.
std::string ipv4Text(const IPv4& ip);

// Adds one to ip read as a big-endian number; 255.255.255.255 becomes 0.0.0.0.
void incrementIP(IPv4& ip);

// Every address of network in ascending order, the network and broadcast
// addresses included, at most maxIPs of them (0 or less: no limit).
IPList getAllIPs(const IPv4Net& network, int maxIPs);

// The network of the first interface address (in the system's order) whose
// network holds ip; nullopt when none does or the list can't be read.
std::optional<IPv4Net> getNetwork(const IPv4& ip);

// The local address the system would use towards 8.8.8.8, else towards
// 169.254.1.1 (port 53 both), learnt by connecting UDP sockets: nothing is
// sent. The error of the last try when neither has a route.
Result<IPv4> getDefaultIPV4();

// getAllIPs over the network of the default address, or, when scope names
// one interface, over the network of its first IPv4 address.
Result<IPList> getAllLocalNetIPs(int maxIPs, const SearchScope& scope);

// When the sweep asks which address. Every address gets one echo request,
// in ascending order. An address that has not answered within answerTime of
// its latest request is asked again, up to maxRequests in all, as long as a
// request sent then still leaves answerTime before the search ends; one
// that answered is never asked again. Safe to use from several tasks.
class EchoSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  EchoSchedule(int maxRequests, Clock::duration answerTime);

  // The sweep's addresses, ascending, each now queued for its first
  // request, and the moment the search ends.
  void start(std::vector<IPv4> ips, Clock::time_point end);
  // An echo reply came from ip, whichever request it answers.
  void answered(const IPv4& ip);
  // Whether the queued request to ip goes out at sendAt. A first request
  // always does; a repeat not once ip has answered, nor when sendAt leaves
  // less than answerTime of the search (ip is then given up).
  bool claim(const IPv4& ip, Clock::time_point sendAt);
  // The claimed request to ip left at `at`.
  void sent(const IPv4& ip, Clock::time_point at);
  // The system refused the claimed request to ip: it is not asked again.
  void refused(const IPv4& ip);
  // The addresses to ask again at now, ascending; each is then queued.
  std::vector<IPv4> due(Clock::time_point now);
  // True once no address may be asked again.
  bool finished(Clock::time_point now);
  // Requests sent to ip so far.
  int requests(const IPv4& ip);

 private:
  enum class State { queued, sending, waiting, answered, done };
  struct Target {
    IPv4 ip;
    State state = State::queued;
    int requests = 0;
    Clock::time_point last;
  };
  // The target of ip, or null; mu_ held.
  Target* find(const IPv4& ip);
  // Whether a request sent at t leaves answerTime_ of the search; mu_ held.
  bool leavesTimeToAnswer(Clock::time_point t) const;

  const int maxRequests_;
  const Clock::duration answerTime_;
  std::mutex mu_;
  std::vector<Target> targets_;  // ascending by ip; guarded by mu_
  Clock::time_point end_;        // guarded by mu_
};

}  // namespace sitekit::discover
