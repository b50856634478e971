#pragma once
// A watch (discover --watch): the searches of a single run again and again,
// what devices say unasked in between, and the rows of the devices seen as
// they come, change and go. Its tasks keep the book; the taker (the
// command's main task) is woken on every change and renders it.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "base/sync.h"
#include "discover/announcements.h"
#include "discover/device.h"
#include "discover/overlap.h"
#include "discover/watch_book.h"
#include "model/watch.h"

namespace sitekit::discover {

// How often a watch searches (from the start of one search to the next).
inline constexpr std::chrono::seconds watchSearchEvery{15};

// Search n has begun.
struct SearchBegan {
  int n = 0;
  model::WallTime time{};
};
// What the taker is told, in the order it happened.
using WatchNote = std::variant<SearchBegan, model::WatchEvent>;

// What the live view shows of a watch now.
struct WatchState {
  std::vector<model::WatchRow> rows;
  int searches = 0;                // searches begun
  bool searching = false;          // a search (or its identification) runs
  model::SteadyTime nextSearch{};  // when the next search begins
};

class Watch {
 public:
  // methods: the discoverers of a single run, their sockets opened for
  // every search; listener: may be null (nothing heard unasked); finish:
  // what a single run does to its merged records before showing them.
  Watch(std::vector<Discoverer*> methods, AnnouncementListener* listener,
        WatchBook::Finish finish, QuestionPace pace = {},
        std::chrono::steady_clock::duration searchEvery = watchSearchEvery);
  // Stops and joins every task.
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Starts listening and the first search.
  void start();
  // Ends the searches and the listening; returns without waiting for the
  // tasks (the destructor joins them).
  void stop();
  // Readable while notes wait (Wakeup::fd); take() clears it.
  int wakeFd() const { return wake_.fd(); }
  // The notes since the last take, in order.
  std::vector<WatchNote> take();
  // The rows and the searches now.
  WatchState state() const;
  // The merged records present now, as a single run would show them.
  std::vector<Device> present() const;

 private:
  void rounds();
  void announced();
  void heard(Announcement a);
  // Records the raw devices of rds (identified at once when the book knows
  // them, else asked) as heard in search n, then settles the book.
  void takeIn(std::vector<RawDevicePtr> rds, int n);
  // Settles the book and queues its events; under mu_.
  void settleLocked();

  std::vector<Discoverer*> methods_;
  AnnouncementListener* listener_;
  QuestionPace pace_;
  std::chrono::steady_clock::duration searchEvery_;

  mutable std::mutex mu_;
  WatchBook book_;                // guarded by mu_
  std::vector<WatchNote> notes_;  // guarded by mu_
  int searches_ = 0;              // guarded by mu_
  bool searching_ = false;        // guarded by mu_
  model::SteadyTime nextSearch_{};  // guarded by mu_

  Wakeup wake_;
  OneShot stop_;
  // Hellos heard, waiting to be identified (bounded: a flood is dropped).
  Channel<RawDevicePtr> hellos_{256};
  std::thread roundsTask_;
  std::thread helloTask_;
};

}  // namespace sitekit::discover
