#include "net/http_multi.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace sitekit::net {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTimerSlack{5};

std::unique_ptr<EventLoop> openLoop(EventLoop::Form form) {
  auto loop = EventLoop::open(form);
  return loop ? std::move(*loop) : openPollLoop();
}
}  // namespace

HttpMulti::HttpMulti(std::size_t maxInFlight, EventLoop::Form form)
    : loop_(openLoop(form)), multi_(curl_multi_init(), &curl_multi_cleanup) {
  if (!multi_) return;
  // A device keeps a connection alive after its reply. libcurl's limit
  // counts the connections under way too, and each new connection past it
  // looks through all of them for an idle one to close: room for every
  // exchange under way and a few idle ones.
  curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS,
                    static_cast<long>(maxInFlight + maxIdleConnections));
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &HttpMulti::onSocket);
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &HttpMulti::onTimer);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
}

// A socket that cannot be watched (the kernel is out of memory) is left:
// its exchange ends at its own time limit.
int HttpMulti::onSocket(CURL*, curl_socket_t s, int what, void* self, void*) {
  auto* m = static_cast<HttpMulti*>(self);
  if (what == CURL_POLL_REMOVE) {
    m->loop_->forget(s);
    return 0;
  }
  unsigned events = 0;
  if ((what & CURL_POLL_IN) != 0) events |= kReadable;
  if ((what & CURL_POLL_OUT) != 0) events |= kWritable;
  (void)m->loop_->watch(s, events);
  return 0;
}

int HttpMulti::onTimer(CURLM*, long timeoutMs, void* self) {
  auto* m = static_cast<HttpMulti*>(self);
  if (timeoutMs < 0) {
    m->timer_.reset();
  } else {
    m->timer_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  return 0;
}

// The easy handles leave the multi handle first, then the multi handle goes
// (curl_multi_cleanup may still call onSocket and onTimer), then the rest.
HttpMulti::~HttpMulti() {
  for (auto& [h, t] : transfers_) curl_multi_remove_handle(multi_.get(), h);
  multi_.reset();
}

void HttpMulti::start(const std::string& url, const HttpOptions& opt, Done done) {
  EasyPtr h{nullptr, &curl_easy_cleanup};
  if (!spare_.empty()) {
    h = std::move(spare_.back());
    spare_.pop_back();
  } else {
    h.reset(curl_easy_init());
  }
  // The exchange resets the handle before each of its requests.
  Transfer t{std::move(h), std::make_unique<HttpExchange>(url, opt), std::move(done)};
  if (!multi_ || !t.h) {
    t.done(makeError("{} {}: cannot create a libcurl handle", httpMethod(opt), url));
    return;
  }
  CURL* easy = t.h.get();
  if (!t.ex->next(easy)) {
    keep(std::move(t.h));
    t.done(t.ex->result());
    return;
  }
  if (CURLMcode rc = curl_multi_add_handle(multi_.get(), easy); rc != CURLM_OK) {
    t.done(makeError("{} {}: cannot start (libcurl multi error {})", httpMethod(opt), url,
                     static_cast<int>(rc)));
    return;
  }
  transfers_.emplace(easy, std::move(t));
}

// A handle keeps the options of its last request, which point into its
// exchange: they go now, before the exchange does.
void HttpMulti::keep(EasyPtr h) {
  curl_easy_reset(h.get());
  spare_.push_back(std::move(h));
}

void HttpMulti::perform() {
  if (!multi_) return;
  int running = 0;
  if (timer_ && Clock::now() >= *timer_) {
    timer_.reset();
    curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
  }
  std::vector<Transfer> ended;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* h = msg->easy_handle;
    CURLcode rc = msg->data.result;  // msg is gone once h is removed
    curl_multi_remove_handle(multi_.get(), h);
    auto it = transfers_.find(h);
    if (it == transfers_.end()) continue;
    Transfer& t = it->second;
    t.ex->ended(h, rc);
    // The digest retry or the next redirect hop runs on the same handle.
    if (t.ex->next(h) && curl_multi_add_handle(multi_.get(), h) == CURLM_OK) continue;
    keep(std::move(t.h));
    ended.push_back(std::move(t));
    transfers_.erase(it);
  }
  // Only now: a done may start further exchanges.
  for (Transfer& t : ended) t.done(t.ex->result());
}

void HttpMulti::wait(std::chrono::milliseconds limit) {
  if (!multi_) return;
  auto now = Clock::now();
  if (timer_) {
    // A timer due now (a new exchange) runs at once; later ones at most
    // kTimerSlack late, so that the time limits of thousands of exchanges,
    // which fall due one after another, are taken a few at a time instead
    // of in a round each.
    auto due = std::chrono::ceil<std::chrono::milliseconds>(*timer_ - now);
    due = due.count() <= 0 ? std::chrono::milliseconds(0) : std::max(due, kTimerSlack);
    limit = std::min(limit, due);
  }
  auto ready = loop_->wait(limit);
  if (!ready) return;
  int running = 0;
  // libcurl may drop or add sockets meanwhile; the loop's list stays as it
  // is until the next wait.
  for (const ReadyFd& r : *ready) {
    int mask = 0;
    if ((r.events & kReadable) != 0) mask |= CURL_CSELECT_IN;
    if ((r.events & kWritable) != 0) mask |= CURL_CSELECT_OUT;
    if ((r.events & kFailed) != 0) mask |= CURL_CSELECT_ERR;
    ++served_;
    curl_multi_socket_action(multi_.get(), r.fd, mask, &running);
  }
}

}  // namespace sitekit::net
