#include "discover/overlap.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "discover/identify.h"
#include "discover/query.h"
#include "net/body_budget.h"
#include "net/http_multi.h"

namespace sitekit::discover {
namespace {

using Clock = QuestionGate::Clock;

// Descriptors kept for the rest of the process: standard streams, the log,
// libcurl's own wake-up pair, the connections it keeps for reuse.
constexpr std::size_t kReserve = 64 + net::HttpMulti::maxIdleConnections;
// How late the paced starts may come and still keep to their schedule.
constexpr std::chrono::milliseconds kCatchUp{20};
// The shortest wait for the pace alone.
constexpr std::chrono::milliseconds kPaceTick{5};
// The longest wait without looking at the gate; a question's end or timer
// wakes the wait sooner.
constexpr std::chrono::milliseconds kMaxWait{1000};
// What the answers under way may hold together. An answer is a few KB, so
// this is room for thousands at once; hosts that answer with large or
// endless bodies lose theirs first (net/body_budget.h), whatever their
// number.
constexpr std::size_t kAnswerBudget = std::size_t{8} << 20;

// One raw device and its way through the chain.
struct Work {
  explicit Work(RawDevicePtr r) : rd(std::move(r)), chain(*rd) {}
  RawDevicePtr rd;
  Chain chain;
};

}  // namespace

std::size_t inFlightBound(std::size_t openFileLimit) {
  return openFileLimit > kReserve ? openFileLimit - kReserve : 1;
}

bool QuestionGate::mayStart(Clock::time_point now, std::size_t inFlight) const {
  if (inFlight >= pace_.maxInFlight) return false;
  return inFlight < pace_.unpaced || now >= next_;
}

// The paced starts keep to a schedule one interval apart, so that a loop
// that comes round late (waits rounded up to whole milliseconds, a busy
// machine, libcurl's own work between waits) starts the ones due since and
// keeps the pace; after a pause longer than kCatchUp the schedule starts
// afresh, so no burst makes up for the pause.
void QuestionGate::started(Clock::time_point now, std::size_t inFlight) {
  if (inFlight < pace_.unpaced) return;
  next_ = (now > next_ + kCatchUp ? now : next_) + pace_.interval;
}

std::optional<Clock::time_point> QuestionGate::nextStart(std::size_t inFlight) const {
  if (inFlight >= pace_.maxInFlight) return std::nullopt;
  if (inFlight < pace_.unpaced) return Clock::time_point{};
  return next_;
}

void identifyOverlapping(RawDeviceQueue& rdch, Channel<Device>& dch, const QuestionPace& pace) {
  identifyEach(
      rdch, [&dch](const RawDevice&, Device d) { dch.tryPush(std::move(d)); }, pace);
}

void identifyEach(RawDeviceQueue& rdch, const std::function<void(const RawDevice&, Device)>& done,
                  const QuestionPace& pace) {
  net::BodyBudget budget(kAnswerBudget);  // outlives the exchanges
  net::HttpMulti multi(pace.maxInFlight);
  QuestionGate gate(pace);
  std::vector<std::unique_ptr<Work>> works;  // kept to the end: questions point at them
  std::deque<Work*> asking;                  // chains whose question waits for the gate

  auto settle = [&](Work& w) {
    if (!w.chain.advance()) {
      asking.push_back(&w);
      return;
    }
    Device d = w.chain.takeRecord();
    d.addFoundBy({w.rd->method()});
    takeArpAnswers(d, *w.rd);
    done(*w.rd, std::move(d));
  };
  auto startQuestion = [&](Work& w) {
    PreparedQuery q = prepareQuery(w.chain.question());
    q.opt.budget = &budget;
    gate.started(Clock::now(), multi.inFlight());
    multi.start(q.url, q.opt, [&settle, &w](Result<net::HttpResponse> reply) {
      w.chain.answer(std::move(reply));
      settle(w);
    });
  };

  for (;;) {
    // Waiting questions first, then the next raw devices: a chain that asks
    // nothing ends at once, one that asks joins the queue.
    while (gate.mayStart(Clock::now(), multi.inFlight())) {
      if (!asking.empty()) {
        Work* w = asking.front();
        asking.pop_front();
        startQuestion(*w);
      } else if (auto rd = rdch.tryPop()) {
        works.push_back(std::make_unique<Work>(std::move(*rd)));
        settle(*works.back());
      } else {
        break;
      }
    }
    bool more = !asking.empty() || rdch.size() > 0;
    if (!more && multi.inFlight() == 0) return;
    auto now = Clock::now();
    auto wait = kMaxWait;
    if (more) {
      if (auto at = gate.nextStart(multi.inFlight())) {
        // Paced starts are taken a few at a time (they keep to their
        // schedule): fewer rounds, each a wait and libcurl's timers.
        auto due = std::chrono::ceil<std::chrono::milliseconds>(*at - now);
        wait =
            due.count() <= 0 ? std::chrono::milliseconds{0} : std::clamp(due, kPaceTick, kMaxWait);
      }
    }
    multi.wait(wait);
    // The questions that ended are off the count before the next starts.
    multi.perform();
  }
}

}  // namespace sitekit::discover
