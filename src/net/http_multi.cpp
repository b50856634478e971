#include "net/http_multi.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace sitekit::net {

HttpMulti::HttpMulti() : multi_(curl_multi_init(), &curl_multi_cleanup) {
  // A device keeps a connection alive after its reply: keep only a few, so
  // that finished exchanges hold few descriptors.
  if (multi_) curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, maxIdleConnections);
}

HttpMulti::~HttpMulti() {
  for (auto& [h, t] : transfers_) curl_multi_remove_handle(multi_.get(), h);
  transfers_.clear();  // the easy handles go before the multi handle
}

void HttpMulti::start(const std::string& url, const HttpGetOptions& opt, Done done) {
  Transfer t{{curl_easy_init(), &curl_easy_cleanup}, std::make_unique<HttpExchange>(url, opt),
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
  curl_multi_perform(multi_.get(), &running);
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
  curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(limit.count()), nullptr);
}

}  // namespace sitekit::net
