#pragma once
// Many httpGet exchanges under way at once, driven from one task through
// libcurl's multi interface. Each exchange keeps what httpGet gives it: its
// own deadline, digest retry and redirects. Not shared between tasks.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/http_client.h"

namespace sitekit::net {

class HttpMulti {
 public:
  using Done = std::function<void(Result<HttpResponse>)>;
  // Finished connections kept for reuse at most; each holds a descriptor.
  static constexpr long maxIdleConnections = 16;

  HttpMulti();
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;
  // Ends the exchanges still under way without calling their done.
  ~HttpMulti();

  // Starts the exchange httpGet(url, opt) would make; done gets its outcome
  // from perform(), or at once from here when it cannot start.
  void start(const std::string& url, const HttpGetOptions& opt, Done done);
  // Exchanges started whose done has not been called.
  std::size_t inFlight() const { return transfers_.size(); }
  // Moves every exchange on without waiting; calls done for those that ended.
  void perform();
  // Waits up to limit for network activity or the next timer of an exchange.
  void wait(std::chrono::milliseconds limit);

 private:
  struct Transfer {
    std::unique_ptr<CURL, void (*)(CURL*)> h;
    std::unique_ptr<HttpExchange> ex;
    Done done;
  };
  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi_;
  std::unordered_map<CURL*, Transfer> transfers_;
};

}  // namespace sitekit::net
