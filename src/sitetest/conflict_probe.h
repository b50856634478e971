#pragma once
// Address conflict detection by ARP probes, as RFC 5227 §2.1.1 describes
// it, written as a small state machine whose states and timers carry the
// RFC's names: each timer or received packet moves it one step.
#include <chrono>
#include <optional>

#include "net/arp_frame.h"

namespace sitekit::sitetest {

// RFC 5227 §1.1.
namespace rfc5227 {
inline constexpr std::chrono::seconds PROBE_WAIT{1};
inline constexpr int PROBE_NUM = 3;
inline constexpr std::chrono::seconds PROBE_MIN{1};
inline constexpr std::chrono::seconds PROBE_MAX{2};
inline constexpr std::chrono::seconds ANNOUNCE_WAIT{2};
}  // namespace rfc5227

class ConflictProbe {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State { PROBE_WAIT, PROBING, ANNOUNCE_WAIT, FREE, IN_USE };

  // Probes for address from the interface whose MAC is own. The first probe
  // leaves probeWait after start (0 to PROBE_WAIT), each next one spacing
  // after the one before (PROBE_MIN to PROBE_MAX).
  ConflictProbe(const net::IPv4Bytes& address, const net::Mac& own, Clock::duration probeWait,
                Clock::duration spacing);

  // Starts at now: state PROBE_WAIT.
  void start(Clock::time_point now);
  // The timer fired at now (at or after nextTimer()): true when a probe is
  // to be sent now.
  bool timer(Clock::time_point now);
  // An ARP packet arrived: another host's that names address as its
  // sender, or a reply to a probe for it, means the address is in use.
  void packet(const net::ArpPacket& p);

  State state() const { return state_; }
  bool finished() const { return state_ == State::FREE || state_ == State::IN_USE; }
  // When timer is to be called next.
  Clock::time_point nextTimer() const { return next_; }
  // The MAC of the host that holds the address (IN_USE only).
  std::optional<net::Mac> holder() const { return holder_; }

 private:
  const net::IPv4Bytes address_;
  const net::Mac own_;
  const Clock::duration probeWait_;
  const Clock::duration spacing_;
  State state_ = State::PROBE_WAIT;
  int sent_ = 0;
  Clock::time_point next_{};
  std::optional<net::Mac> holder_;
};

}  // namespace sitekit::sitetest
