#include "net/http_multi.h"

#include <poll.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace sitekit::net {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTimerSlack{5};
}  // namespace

HttpMulti::HttpMulti(std::size_t maxInFlight) : multi_(curl_multi_init(), &curl_multi_cleanup) {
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

int HttpMulti::onSocket(CURL*, curl_socket_t s, int what, void* self, void*) {
  auto* m = static_cast<HttpMulti*>(self);
  if (what == CURL_POLL_REMOVE) {
    m->sockets_.erase(s);
    return 0;
  }
  short events = 0;
  if ((what & CURL_POLL_IN) != 0) events |= POLLIN;
  if ((what & CURL_POLL_OUT) != 0) events |= POLLOUT;
  m->sockets_[s] = events;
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

HttpMulti::~HttpMulti() {
  for (auto& [h, t] : transfers_) curl_multi_remove_handle(multi_.get(), h);
  transfers_.clear();  // the easy handles go before the multi handle
}

void HttpMulti::start(const std::string& url, const HttpGetOptions& opt, Done done) {
  Transfer t{{curl_easy_init(), &curl_easy_cleanup},
             std::make_unique<HttpExchange>(url, opt),
             std::move(done)};
  if (!multi_ || !t.h) {
    t.done(makeError("GET {}: cannot create a libcurl handle", url));
    return;
  }
  if (!t.ex->next(t.h.get())) {
    t.done(t.ex->result());
    return;
  }
  if (CURLMcode rc = curl_multi_add_handle(multi_.get(), t.h.get()); rc != CURLM_OK) {
    t.done(makeError("GET {}: cannot start (libcurl multi error {})", url, static_cast<int>(rc)));
    return;
  }
  CURL* h = t.h.get();
  transfers_.emplace(h, std::move(t));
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
    // which fall due one after another, are taken a few at a time: each
    // round polls every socket.
    auto due = std::chrono::ceil<std::chrono::milliseconds>(*timer_ - now);
    due = due.count() <= 0 ? std::chrono::milliseconds(0) : std::max(due, kTimerSlack);
    limit = std::min(limit, due);
  }
  std::vector<pollfd> fds;
  fds.reserve(sockets_.size());
  for (const auto& [fd, events] : sockets_) fds.push_back({fd, events, 0});
  if (::poll(fds.data(), fds.size(), static_cast<int>(limit.count())) <= 0) return;
  int running = 0;
  // libcurl may drop or add sockets meanwhile: fds is a copy.
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    int mask = 0;
    if ((p.revents & (POLLIN | POLLHUP)) != 0) mask |= CURL_CSELECT_IN;
    if ((p.revents & POLLOUT) != 0) mask |= CURL_CSELECT_OUT;
    if ((p.revents & (POLLERR | POLLNVAL)) != 0) mask |= CURL_CSELECT_ERR;
    curl_multi_socket_action(multi_.get(), p.fd, mask, &running);
  }
}

}  // namespace sitekit::net
