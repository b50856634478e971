#include "app/watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <type_traits>

#include "base/elapsed.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sync.h"
#include "console/live_screen.h"
#include "console/output.h"
#include "console/terminal.h"
#include "discover/overlap.h"
#include "discover/watch.h"
#include "net/socket.h"
#include "report/devices.h"
#include "report/watch_view.h"

namespace sitekit::app {
namespace {

using Clock = std::chrono::steady_clock;

// The signals the watch takes itself: the stop signals, and the
// terminal's change of size.
sigset_t watchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGWINCH);
  return set;
}

// Waits for the watch's signals (blocked in every task) on a task of its
// own: a stop signal raises stop, a new terminal size notifies resized.
class SignalTaker {
 public:
  SignalTaker() {
    thread_ = std::thread([this] {
      sigset_t set = watchSignals();
      for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0) continue;
        if (sig == SIGWINCH) {
          resized.notify();
        } else {
          stop.raise();
          return;
        }
      }
    });
  }
  // Only reached when the taker has returned (after a stop signal).
  ~SignalTaker() { thread_.join(); }

  OneShot stop;
  Wakeup resized;

 private:
  std::thread thread_;
};

// The present rows that the table shows.
std::size_t shownRows(const std::vector<model::WatchRow>& rows, const report::Options& show) {
  std::size_t n = 0;
  for (const auto& r : rows) n += !r.goneAt && (show.all || !r.device.vendor.empty()) ? 1 : 0;
  return n;
}

// Until the next whole second of the countdown.
int untilNextSecond(const discover::WatchState& st) {
  auto left = st.nextSearch - Clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() % 1000;
  return ms <= 0 ? 1000 : static_cast<int>(ms);
}

}  // namespace

bool runWatch(WatchParts parts, const report::Options& show, discover::WatchBook::Finish finish,
              const std::vector<net::NetInterface>& searched) {
  // Before any task starts, so that every task inherits the mask.
  sigset_t set = watchSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const bool lines = show.format == report::Format::json || !console::outputIsTerminal();

  // The watch and what it runs on are given up, never destroyed: at the
  // end the process ends at once, while identification may still be
  // waiting for a device's answer that joining would wait out.
  auto* kept = new WatchParts(std::move(parts));  // NOLINT(cppcoreguidelines-owning-memory)
  std::vector<discover::Discoverer*> running;
  running.reserve(kept->methods.size());
  for (const auto& m : kept->methods) running.push_back(m.get());
  discover::QuestionPace pace;
  // Searches and announcements are identified side by side.
  pace.maxInFlight = std::max<std::size_t>(1, discover::inFlightBound(openFileLimit()) / 2);
  auto* watch = new discover::Watch(running, kept->listener.get(), std::move(finish), pace);
  auto* signals = new SignalTaker();

  report::RunInfo info{std::chrono::system_clock::now(), 0, searched};
  const auto begun = Clock::now();
  console::LiveScreen screen;
  if (!lines) screen.enter();
  watch->start();
  for (;;) {
    const discover::WatchState st = lines ? discover::WatchState{} : watch->state();
    pollfd fds[3] = {{signals->stop.fd(), POLLIN, 0},
                     {watch->wakeFd(), POLLIN, 0},
                     {signals->resized.fd(), POLLIN, 0}};
    // A terminal's status line counts the seconds to the next search.
    if (::poll(fds, 3, lines ? -1 : untilNextSecond(st)) < 0 && errno != EINTR) {
      LOG_ERROR("Watch: poll: {}", net::errnoText(errno));
    }
    if (signals->stop.raised()) break;
    std::vector<discover::WatchNote> notes = watch->take();
    if (lines) {
      for (const auto& note : notes) {
        std::visit(
            [&show](const auto& n) {
              if constexpr (std::is_same_v<std::decay_t<decltype(n)>, discover::SearchBegan>) {
                console::printReport(report::watchSearchLine(n.n, n.time));
              } else {
                console::printReport(report::watchEventLine(n, show.details()));
              }
            },
            note);
      }
      continue;
    }
    signals->resized.take();
    const discover::WatchState now = watch->state();
    report::WatchStatus status;
    status.devices = shownRows(now.rows, show);
    status.searches = now.searches;
    status.searching = now.searching;
    status.nextSearch = std::chrono::ceil<std::chrono::seconds>(
        std::max(now.nextSearch - Clock::now(), Clock::duration::zero()));
    screen.draw(report::watchFrame(now.rows, status, show, console::terminalSize(), Clock::now()));
  }
  LOG_INFO("Watch: stop signal");
  watch->stop();
  if (lines) return true;
  screen.leave();
  std::vector<model::Device> ds = watch->present();
  info.durationMs = millisSince(begun);
  return report::showDevices(ds, info, show);
}

}  // namespace sitekit::app
