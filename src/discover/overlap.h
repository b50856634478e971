#pragma once
// Identification with the questions to many devices under way at once: one
// task walks every raw device through the chain (identify.h) and asks the
// chains' questions through libcurl's multi interface; a chain goes on when
// the answer to its question comes. A site full of hosts that accept port 80
// and never answer then costs one question's time limit, not one per 20.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "base/sync.h"
#include "discover/device.h"

namespace sitekit::discover {

// When questions may start.
struct QuestionPace {
  // Questions in flight that start as soon as there is one to ask: as many
  // as the run's workers ask at once when each asks one at a time.
  std::size_t unpaced = 20;
  // Beyond them, one new question (so one new connection) per interval:
  // 800 a second, the pace at which the ping sweep sends its requests.
  std::chrono::microseconds interval{1250};
  // Never more in flight at once (each holds a descriptor).
  std::size_t maxInFlight = 1000;
};

// The questions in flight that a limit of open descriptors leaves room for:
// the limit less a reserve for the rest of the process, at least one.
std::size_t inFlightBound(std::size_t openFileLimit);

// Decides when the next question may start, from the number in flight.
class QuestionGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit QuestionGate(const QuestionPace& pace) : pace_(pace) {}
  // Whether one more question may start at now.
  bool mayStart(Clock::time_point now, std::size_t inFlight) const;
  // One started at now, with inFlight under way before it.
  void started(Clock::time_point now, std::size_t inFlight);
  // The moment from which mayStart holds without a question ending;
  // nullopt when only a question's end can make room.
  std::optional<Clock::time_point> nextStart(std::size_t inFlight) const;

 private:
  QuestionPace pace_;
  Clock::time_point next_{};  // the earliest start beyond the unpaced ones
};

// Takes every raw device from rdch (closed) through the chain and puts its
// record, with the method that found it, on dch (room for all); returns
// when every record is there. Runs on the calling task.
void identifyOverlapping(RawDeviceQueue& rdch, Channel<Device>& dch, const QuestionPace& pace);
// The same, handing each record with the raw device it was made from to
// done (on the calling task) as soon as it is made.
void identifyEach(RawDeviceQueue& rdch, const std::function<void(const RawDevice&, Device)>& done,
                  const QuestionPace& pace);

}  // namespace sitekit::discover
