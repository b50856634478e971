#pragma once
// A device's web server on 127.0.0.1 for tests of the probes. Raw devices
// give ip() as their address, so every question a probe asks, even one it
// should not ask, stays on this machine.
#include <functional>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "support/http_server.h"

namespace sitekit::testing {

class FakeDevice {
 public:
  using Handler = std::function<std::string(const HttpRequest&)>;

  // The replies from now on (at first: 404 to everything).
  void answer(Handler h) {
    std::lock_guard lock(mu_);
    reply_ = std::move(h);
  }
  // Answers every request with 200 and body.
  void serve(std::string body) {
    answer([body = std::move(body)](const HttpRequest&) {
      return httpReply("HTTP/1.1 200 OK", body);
    });
  }
  // "127.0.0.1:<port>": queryDevice puts it into the URL as it is.
  std::string ip() const { return fmt::format("127.0.0.1:{}", srv_.port()); }
  std::vector<HttpRequest> requests() const { return srv_.requests(); }

 private:
  std::mutex mu_;
  Handler reply_ = [](const HttpRequest&) { return httpReply("HTTP/1.1 404 Not Found", ""); };
  HttpServer srv_{[this](const HttpRequest& req) {
    std::lock_guard lock(mu_);
    return reply_(req);
  }};
};

}  // namespace sitekit::testing
