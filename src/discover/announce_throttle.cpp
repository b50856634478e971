/*
 * Pairs a map of senders with a list ordered by last passing; both hold the same keys, and a
 * refusal changes neither.
 */
#include "discover/announce_throttle.h"

#include <fmt/format.h>

namespace sitekit::discover {

// At least 1, because evicting at capacity 0 would take the front of an empty list.
AnnounceThrottle::AnnounceThrottle(Clock::duration interval, std::size_t capacity)
    : interval_(interval), capacity_(capacity == 0 ? 1 : capacity) {}

bool AnnounceThrottle::admit(bool hello, std::string_view method, std::string_view ip,
                             Clock::time_point now) {
  std::string key = fmt::format("{} {}", method, ip);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    const Entry& e = it->second;
    // With 2 s, hellos at 0, 1 and 2 s pass, drop and pass.
    if (hello && e.heardHello && now - e.lastHello < interval_) return false;
    if (!hello && e.lastWasGoodbye && now - e.lastGoodbye < interval_) return false;
  } else {
    if (entries_.size() == capacity_) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
    it = entries_.emplace(std::move(key), Entry{}).first;
    it->second.age = std::prev(order_.end());
  }
  Entry& e = it->second;
  // Splicing keeps the iterator stored in the entry valid.
  order_.splice(order_.end(), order_, e.age);
  if (hello) {
    e.heardHello = true;
    e.lastHello = now;
  } else {
    e.lastGoodbye = now;
  }
  e.lastWasGoodbye = !hello;
  return true;
}

}  // namespace sitekit::discover
