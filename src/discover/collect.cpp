#include "discover/collect.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/process.h"
#include "console/output.h"
#include "discover/identify.h"
#include "discover/merge.h"
#include "discover/overlap.h"
#include "discover/spinner.h"

namespace sitekit::discover {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits for SIGINT or SIGTERM (blocked in every task of the run). Acts only
// while the spinner runs: then it clears the spinner line, aborts every
// method and ends the process with status 1. Woken by the run itself (with
// the spinner already stopped) it just ends.
class InterruptHandler {
 public:
  InterruptHandler(Spinner& spinner, const std::vector<Discoverer*>& methods)
      : spinner_(spinner), methods_(methods) {
    thread_ = std::thread([this] { loop(); });
  }
  ~InterruptHandler() {
    done_ = true;
    // SIGTERM is blocked in every task and only taken by sigwait: this
    // wakes the handler, it does not end the thread.
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread,cert-pos44-c)
    ::pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  void loop() {
    sigset_t set = stopSignals();
    for (;;) {
      int sig = 0;
      if (::sigwait(&set, &sig) != 0) continue;
      if (done_ || !spinner_.stop()) return;
      for (Discoverer* m : methods_) m->abort();
      exitProcess(1);
    }
  }

  Spinner& spinner_;
  const std::vector<Discoverer*>& methods_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

void searchWithEach(const std::vector<Discoverer*>& methods, RawDeviceQueue& rdch,
                    bool sayFailures) {
  std::vector<std::thread> tasks;
  tasks.reserve(methods.size());
  for (Discoverer* m : methods) {
    tasks.emplace_back([m, &rdch, sayFailures] {
      LOG_INFO("Starting discoverer: {}", m->name());
      Status st = m->discover(rdch);
      if (st.ok()) return;
      if (sayFailures) {
        console::print(console::FmtFail, fmt::format("Failed to start discovery engine {}: {}\n",
                                                     m->name(), st.error().text()));
      } else {
        LOG_WARN("Failed to start discovery engine {}: {}", m->name(), st.error().text());
      }
    });
  }
  for (auto& t : tasks) t.join();
}

std::vector<Device> collectDevices(const std::vector<Discoverer*>& methods,
                                   const std::function<Device(const RawDevice&)>& identify,
                                   bool drawSpinner) {
  // Stop signals are blocked before any task starts, so every task inherits
  // the mask and only the interrupt handler ever takes them. They stay
  // blocked after the run: a signal that comes once the spinner has stopped
  // is not acted upon.
  sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);

  Spinner spinner;
  spinner.start(drawSpinner);
  InterruptHandler handler(spinner, methods);
  spinner.message("Searching...");

  RawDeviceQueue rdch(rawDeviceQueueSize);
  searchWithEach(methods, rdch);
  // One identification for each identity a device gives from each of its
  // addresses, however often it answered from there.
  {
    std::vector<RawDevicePtr> rds;
    while (auto rd = rdch.tryPop()) rds.push_back(std::move(*rd));
    for (auto& rd : onePerIdentity(std::move(rds))) rdch.tryPush(std::move(rd));
  }
  rdch.close();

  spinner.message("Processing...");
  Channel<Device> dch(rdch.size());
  if (!identify) {
    QuestionPace pace;
    pace.maxInFlight = inFlightBound(openFileLimit());
    identifyOverlapping(rdch, dch, pace);
  } else {
    std::vector<std::thread> workers;
    workers.reserve(workerCount);
    for (int i = 0; i < workerCount; ++i) {
      workers.emplace_back([&] {
        while (auto rd = rdch.pop()) {
          Device d = identify(**rd);
          d.addFoundBy({(*rd)->method()});
          takeArpAnswers(d, **rd);
          dch.tryPush(std::move(d));
        }
      });
    }
    for (auto& w : workers) w.join();
  }
  dch.close();
  LOG_INFO("Merging {} devices", dch.size());

  std::vector<Device> records;
  records.reserve(dch.size());
  while (auto d = dch.tryPop()) records.push_back(std::move(*d));
  std::vector<Device> mds = mergeDevices(std::move(records));
  LOG_INFO("Merged into {} devices", mds.size());

  if (!spinner.stop()) {
    // The interrupt handler stopped the spinner first: it is ending the
    // process, and nothing of the search may be printed.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return mds;
}

}  // namespace sitekit::discover
