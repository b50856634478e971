#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for client tests: one request per
// connection (its body read by Content-Length), answered by a handler on the
// server's own thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "net/fd.h"
#include "net/http_message.h"

namespace sitekit::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query, as on the request line
  net::HeaderFields headers;
  std::string body;  // Content-Length bytes after the header
  std::optional<std::string> header(std::string_view name) const {
    return net::findHeader(headers, name);
  }
};

// A whole reply with Content-Length and "Connection: close".
std::string httpReply(std::string_view statusLine, std::string_view body,
                      const std::vector<std::string>& headers = {});

class HttpServer {
 public:
  // handler returns the raw bytes sent back.
  explicit HttpServer(std::function<std::string(const HttpRequest&)> handler);
  ~HttpServer();
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const;
  std::vector<HttpRequest> requests() const;

 private:
  void serve();
  void handle(net::Fd conn);

  std::function<std::string(const HttpRequest&)> handler_;
  std::uint16_t port_ = 0;  // set while listen_ is made
  net::Fd listen_;
  OneShot stop_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

// A listening socket on 127.0.0.1 that never accepts: connections complete
// in the kernel and then hear nothing.
class SilentServer {
 public:
  SilentServer();
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  net::Fd listen_;
};

}  // namespace sitekit::testing
