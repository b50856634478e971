#include "discover/watch.h"

#include "base/log.h"
#include "discover/collect.h"

namespace sitekit::discover {
namespace {

// Hellos identified together at most (their questions overlap).
constexpr std::size_t helloBatch = 64;

}  // namespace

Watch::Watch(std::vector<Discoverer*> methods, AnnouncementListener* listener,
             WatchBook::Finish finish, QuestionPace pace,
             std::chrono::steady_clock::duration searchEvery)
    : methods_(std::move(methods)),
      listener_(listener),
      pace_(pace),
      searchEvery_(searchEvery),
      book_(std::move(finish)) {}

Watch::~Watch() {
  stop();
  if (listener_ != nullptr) listener_->stop();
  if (roundsTask_.joinable()) roundsTask_.join();
  if (helloTask_.joinable()) helloTask_.join();
}

void Watch::start() {
  if (listener_ != nullptr) {
    Status st = listener_->start([this](Announcement a) { heard(std::move(a)); });
    if (!st) LOG_WARN("Not listening for announcements: {}", st.error().text());
  }
  helloTask_ = std::thread([this] { announced(); });
  roundsTask_ = std::thread([this] { rounds(); });
}

void Watch::stop() {
  stop_.raise();
  for (Discoverer* m : methods_) m->abort();
  hellos_.closeAndClear();
}

std::vector<WatchNote> Watch::take() {
  wake_.take();
  std::lock_guard lock(mu_);
  return std::exchange(notes_, {});
}

WatchState Watch::state() const {
  std::lock_guard lock(mu_);
  return WatchState{book_.rows(), searches_, searching_, nextSearch_};
}

std::vector<Device> Watch::present() const {
  std::lock_guard lock(mu_);
  return book_.present();
}

void Watch::settleLocked() {
  for (auto& e : book_.settle(std::chrono::system_clock::now(), std::chrono::steady_clock::now())) {
    notes_.emplace_back(std::move(e));
  }
}

void Watch::rounds() {
  for (int n = 1; !stop_.raised(); ++n) {
    const auto began = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      searches_ = n;
      searching_ = true;
      nextSearch_ = began + searchEvery_;
      notes_.emplace_back(SearchBegan{n, std::chrono::system_clock::now()});
    }
    wake_.notify();

    RawDeviceQueue rdch(rawDeviceQueueSize);
    LOG_INFO("Watch: search {}", n);
    searchWithEach(methods_, rdch, /*sayFailures=*/n == 1);
    if (stop_.raised()) return;
    std::vector<RawDevicePtr> rds;
    while (auto rd = rdch.tryPop()) rds.push_back(std::move(*rd));
    takeIn(onePerIdentity(std::move(rds)), n);
    {
      std::lock_guard lock(mu_);
      book_.searchEnded(n);
      settleLocked();
      searching_ = false;
    }
    wake_.notify();
    if (stop_.waitFor(began + searchEvery_ - std::chrono::steady_clock::now())) return;
  }
}

void Watch::takeIn(std::vector<RawDevicePtr> rds, int n) {
  RawDeviceQueue ask(rds.size() + 1);
  {
    std::lock_guard lock(mu_);
    for (auto& rd : rds) {
      std::string key = sightingKey(*rd);
      if (auto d = book_.known(key)) {
        book_.sighted(key, rd->getIP(), std::move(*d), n);
      } else {
        ask.tryPush(std::move(rd));
      }
    }
  }
  ask.close();
  if (ask.size() == 0) return;
  LOG_INFO("Watch: identifying {} devices", ask.size());
  identifyEach(
      ask,
      [this, n](const RawDevice& rd, Device d) {
        std::lock_guard lock(mu_);
        book_.sighted(sightingKey(rd), rd.getIP(), std::move(d), n);
      },
      pace_);
}

void Watch::heard(Announcement a) {
  if (stop_.raised()) return;
  if (a.kind == Announcement::Kind::goodbye) {
    LOG_INFO("Goodbye from {} ({}{})", a.ip, a.method, a.identity.empty() ? "" : " " + a.identity);
    {
      std::lock_guard lock(mu_);
      book_.goodbye(a.ip);
      settleLocked();
    }
    wake_.notify();
    return;
  }
  if (!a.device) return;
  std::string ip = a.device->getIP();
  if (!hellos_.tryPush(std::move(a.device))) LOG_WARN("Too many announcements; ignoring {}", ip);
}

void Watch::announced() {
  while (auto first = hellos_.pop()) {
    std::vector<RawDevicePtr> batch;
    batch.push_back(std::move(*first));
    while (batch.size() < helloBatch) {
      auto more = hellos_.tryPop();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    int n = 0;
    {
      std::lock_guard lock(mu_);
      n = searches_;
    }
    takeIn(std::move(batch), n);
    if (stop_.raised()) return;
    {
      std::lock_guard lock(mu_);
      settleLocked();
    }
    wake_.notify();
  }
}

}  // namespace sitekit::discover
