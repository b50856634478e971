#pragma once
// Many httpRequest exchanges under way at once, driven from one task through
// libcurl's multi interface. Each exchange keeps what httpRequest gives it:
// its own deadline, digest retry and redirects. Not shared between tasks.
// libcurl tells which sockets to watch for what (CURLMOPT_SOCKETFUNCTION)
// and when its next timer is due (CURLMOPT_TIMERFUNCTION); the sockets are
// registered with an event loop (net/event_loop.h) as it says, and libcurl
// is called only for the sockets that are ready and the timers that are due
// (curl_multi_socket_action). With the kernel's readiness queue, a round with
// thousands of exchanges waiting for silent hosts costs what happens in it.
// The easy handles of ended exchanges serve the next ones.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/event_loop.h"
#include "net/http_client.h"

namespace sitekit::net {

class HttpMulti {
 public:
  using Done = std::function<void(Result<HttpResponse>)>;
  // Connections kept for reuse beyond those under way; each holds a
  // descriptor.
  static constexpr std::size_t maxIdleConnections = 16;

  // At most maxInFlight exchanges will be under way at once. The sockets
  // wait in an event loop of the given form (poll() when that form cannot
  // be opened).
  explicit HttpMulti(std::size_t maxInFlight = 64,
                     EventLoop::Form form = EventLoop::forms().front());
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;
  // Ends the exchanges still under way without calling their done.
  ~HttpMulti();

  // Starts the exchange httpRequest(url, opt) would make; done gets its outcome
  // from perform(), or at once from here when it cannot start.
  void start(const std::string& url, const HttpOptions& opt, Done done);
  // Exchanges started whose done has not been called.
  std::size_t inFlight() const { return transfers_.size(); }
  // Runs libcurl's due timers and calls done for the exchanges that ended;
  // never waits.
  void perform();
  // Waits up to limit for the exchanges' sockets or the next timer, and
  // moves the exchanges whose sockets are ready on.
  void wait(std::chrono::milliseconds limit);

  // What the waits have done so far: descriptors that the event loop looked
  // at, and ready ones handed to libcurl.
  struct Work {
    std::uint64_t looked = 0;
    std::uint64_t served = 0;
  };
  Work work() const { return {loop_->looked(), served_}; }

 private:
  using EasyPtr = std::unique_ptr<CURL, void (*)(CURL*)>;
  struct Transfer {
    EasyPtr h;
    std::unique_ptr<HttpExchange> ex;
    Done done;
  };
  static int onSocket(CURL* h, curl_socket_t s, int what, void* self, void* socketData);
  static int onTimer(CURLM* m, long timeoutMs, void* self);
  // Keeps the handle of an ended exchange for the next one.
  void keep(EasyPtr h);

  // libcurl calls back into the loop and the timer until curl_multi_cleanup
  // has returned (it closes its kept connections there), so multi_ is the
  // last member: it goes first.
  std::unique_ptr<EventLoop> loop_;
  std::optional<std::chrono::steady_clock::time_point> timer_;  // libcurl's next timer
  std::unordered_map<CURL*, Transfer> transfers_;
  std::vector<EasyPtr> spare_;  // handles of ended exchanges, for the next ones
  std::uint64_t served_ = 0;
  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi_;
};

}  // namespace sitekit::net
