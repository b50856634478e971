/*
 * Runs a loopback HTTP server for tests on one thread, which takes connections one after another,
 * parses one request from each, records it and sends back what the handler returns. The socket
 * listens before the thread starts, so a client can connect as soon as the constructor returns.
 * Destruction raises a stop signal that the accept loop and the request reads both poll, then
 * joins the thread.
 */
#include "support/http_server.h"
#include "support/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>

namespace sitekit::testing {
namespace {

net::Fd listenLoopback(std::uint16_t& port) {
  net::Fd fd = testSocket(AF_INET, SOCK_STREAM);
  // The port stays 0, so the kernel picks a free one, which getsockname then writes back into sa.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
      ::listen(fd.get(), 16) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(sa.sin_port);
  return fd;
}

}  // namespace

std::string httpReply(std::string_view statusLine, std::string_view body,
                      const std::vector<std::string>& headers) {
  std::string r = fmt::format("{}\r\nContent-Length: {}\r\nConnection: close\r\n", statusLine,
                              body.size());
  for (const auto& h : headers) r += h + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

HttpServer::HttpServer(std::function<std::string(const HttpRequest&)> handler)
    : handler_(std::move(handler)), listen_(listenLoopback(port_)) {
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  stop_.raise();
  thread_.join();
}

std::string HttpServer::base() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpServer::serve() {
  for (;;) {
    pollfd p[2] = {{listen_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) != 0) return;
    net::Fd conn = acceptConnection(listen_.get());
    if (conn) handle(std::move(conn));
  }
}

void HttpServer::handle(net::Fd conn) {
  std::string in;
  char buf[4096];
  auto readMore = [&] {
    pollfd p[2] = {{conn.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    // The five seconds bound each wait for more bytes, not the whole request.
    if (::poll(p, 2, 5000) <= 0 || (p[1].revents & POLLIN) != 0) return false;
    ssize_t n = ::read(conn.get(), buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  while (in.find("\r\n\r\n") == std::string::npos) {
    if (!readMore()) return;
  }
  // A request reads like a response whose "status line" is the request line.
  std::string_view head(in);
  std::size_t eol = head.find("\r\n");
  std::string requestLine(head.substr(0, eol));
  HttpRequest req;
  std::size_t sp1 = requestLine.find(' ');
  // For "GET /a?b=1 HTTP/1.1", sp1 is 3 and sp2 is 10, so the target is the 6 characters from
  // index 4.
  std::size_t sp2 = requestLine.find(' ', sp1 + 1);
  req.method = requestLine.substr(0, sp1);
  req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t bodyAt = in.find("\r\n\r\n") + 4;
  // The copy starts at eol and so keeps the line break: "GET / HTTP/1.1" followed by a Host line
  // becomes "HTTP/1.1 200" followed by that same Host line.
  std::string asResponse = "HTTP/1.1 200" + in.substr(eol, bodyAt - eol);
  auto parsed = net::readHttpResponse(
      {reinterpret_cast<const std::uint8_t*>(asResponse.data()), asResponse.size()});
  if (parsed) req.headers = parsed->headers;
  std::size_t length = std::stoul(req.header("Content-Length").value_or("0"));
  // The reads above may already have brought in part or all of the body.
  while (in.size() - bodyAt < length) {
    if (!readMore()) return;
  }
  req.body = in.substr(bodyAt, length);
  {
    // Recorded before the reply goes out, so a client that has its answer finds the request in
    // requests(). The lock ends before the handler runs, which may therefore call requests()
    // itself.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
  }
  std::string out = handler_(req);
  for (std::size_t off = 0; off < out.size();) {
    ssize_t n = ::send(conn.get(), out.data() + off, out.size() - off, sendFlags);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

SilentServer::SilentServer() : listen_(listenLoopback(port_)) {}

}  // namespace sitekit::testing
