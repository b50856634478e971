#pragma once
// Many httpGet exchanges under way at once, driven from one task through
// libcurl's multi interface. Each exchange keeps what httpGet gives it: its
// own deadline, digest retry and redirects. Not shared between tasks.
// libcurl tells which sockets to watch and when its next timer is due, and
// is called only for the sockets that are ready and the timers that are due
// (curl_multi_socket_action): with thousands of exchanges waiting for
// silent hosts, a round costs what happens in it, not one look at each.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "net/http_client.h"

namespace sitekit::net {

class HttpMulti {
 public:
  using Done = std::function<void(Result<HttpResponse>)>;
  // Connections kept for reuse beyond those under way; each holds a
  // descriptor.
  static constexpr std::size_t maxIdleConnections = 16;

  // At most maxInFlight exchanges will be under way at once.
  explicit HttpMulti(std::size_t maxInFlight = 64);
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;
  // Ends the exchanges still under way without calling their done.
  ~HttpMulti();

  // Starts the exchange httpGet(url, opt) would make; done gets its outcome
  // from perform(), or at once from here when it cannot start.
  void start(const std::string& url, const HttpGetOptions& opt, Done done);
  // Exchanges started whose done has not been called.
  std::size_t inFlight() const { return transfers_.size(); }
  // Runs libcurl's due timers and calls done for the exchanges that ended;
  // never waits.
  void perform();
  // Waits up to limit for the exchanges' sockets or the next timer, and
  // moves the exchanges whose sockets are ready on.
  void wait(std::chrono::milliseconds limit);

 private:
  struct Transfer {
    std::unique_ptr<CURL, void (*)(CURL*)> h;
    std::unique_ptr<HttpExchange> ex;
    Done done;
  };
  static int onSocket(CURL* h, curl_socket_t s, int what, void* self, void* socketData);
  static int onTimer(CURLM* m, long timeoutMs, void* self);

  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi_;
  std::unordered_map<CURL*, Transfer> transfers_;
  std::unordered_map<curl_socket_t, short> sockets_;            // poll events libcurl asks for
  std::optional<std::chrono::steady_clock::time_point> timer_;  // libcurl's next timer
};

}  // namespace sitekit::net
