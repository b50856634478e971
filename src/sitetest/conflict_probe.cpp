#include "sitetest/conflict_probe.h"

namespace sitekit::sitetest {

ConflictProbe::ConflictProbe(const net::IPv4Bytes& address, const net::Mac& own,
                             Clock::duration probeWait, Clock::duration spacing)
    : address_(address), own_(own), probeWait_(probeWait), spacing_(spacing) {}

void ConflictProbe::start(Clock::time_point now) {
  state_ = State::PROBE_WAIT;
  sent_ = 0;
  holder_.reset();
  next_ = now + probeWait_;
}

bool ConflictProbe::timer(Clock::time_point now) {
  switch (state_) {
    case State::PROBE_WAIT:
    case State::PROBING:
      // "send PROBE_NUM probe packets, each of these probe packets spaced
      // randomly and uniformly, PROBE_MIN to PROBE_MAX seconds apart"
      ++sent_;
      state_ = sent_ < rfc5227::PROBE_NUM ? State::PROBING : State::ANNOUNCE_WAIT;
      next_ = now + (sent_ < rfc5227::PROBE_NUM ? spacing_ : Clock::duration(rfc5227::ANNOUNCE_WAIT));
      return true;
    case State::ANNOUNCE_WAIT:
      // No conflict "until ANNOUNCE_WAIT seconds after the last probe
      // packet is sent": the address may be used.
      state_ = State::FREE;
      return false;
    case State::FREE:
    case State::IN_USE:
      return false;
  }
  return false;
}

void ConflictProbe::packet(const net::ArpPacket& p) {
  if (finished() || p.senderMac == own_) return;
  // §2.1.1: any ARP packet whose sender IP address is the address probed
  // for. (Another host's probe for it, sender 0.0.0.0, is a simultaneous
  // probe of a host still choosing; a configured laptop yields to none.)
  if (p.senderIP == address_) {
    holder_ = p.senderMac;
    state_ = State::IN_USE;
  }
}

}  // namespace sitekit::sitetest
