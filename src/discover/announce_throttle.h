#pragma once
// Which announcements heard unasked a listener passes on, so that a sender
// repeating itself, or a flood of them, costs bounded work and memory.
#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sitekit::discover {

class AnnounceThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // interval: how long a hello, or a goodbye, holds back the next of its
  // kind; capacity: the senders remembered (the least recently passed are
  // forgotten first).
  explicit AnnounceThrottle(Clock::duration interval = std::chrono::seconds(2),
                            std::size_t capacity = 4096);

  // Whether the hello (goodbye: !hello) of method from ip, heard at now,
  // is passed on, and if so remembers it. Per method and sender: a hello
  // when none was passed within the interval; a goodbye unless the last
  // thing passed was a goodbye within the interval.
  bool admit(bool hello, std::string_view method, std::string_view ip, Clock::time_point now);
  // The senders remembered.
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    bool heardHello = false;
    Clock::time_point lastHello;
    bool lastWasGoodbye = false;
    Clock::time_point lastGoodbye;
    std::list<std::string>::iterator age;  // its place in order_
  };
  const Clock::duration interval_;
  const std::size_t capacity_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // keys, the least recently passed first
};

}  // namespace sitekit::discover
