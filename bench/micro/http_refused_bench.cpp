// HTTP questions to a host that refuses the connection: one at a time, as
// the Xovis probe asks every address that answered the ping sweep, and 20
// under way at a time through one HttpMulti, as discovery asks the hosts of a
// site that refuse port 80 (the CPU of one question, handles and sockets
// included). At scale, most of the processing after the search is this.
// Loopback only: the port is held by a socket that is bound but never
// listens, so every SYN meets a RST.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "net/curl_library.h"
#include "net/http_client.h"
#include "net/http_multi.h"
#include "net/socket.h"

namespace {

constexpr int kAtOnce = 20;

// The held port and a URL on it.
struct RefusingPort {
  sitekit::net::Fd fd;
  std::string url;
};

// libcurl set up and a loopback port that refuses; nullopt (and the
// benchmark skipped with the reason) when either cannot be had.
std::optional<RefusingPort> refusingPort(benchmark::State& state) {
  if (auto st = sitekit::net::initCurl(); !st) {
    state.SkipWithError(st.error().text().c_str());
    return std::nullopt;
  }
  auto fd = sitekit::net::openSocket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!fd || ::bind(fd->get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    state.SkipWithError("no loopback port");
    return std::nullopt;
  }
  return RefusingPort{std::move(*fd),
                      fmt::format("http://127.0.0.1:{}/api/info", ntohs(a.sin_port))};
}

void BM_HttpGetRefused(benchmark::State& state) {
  auto port = refusingPort(state);
  if (!port) return;
  sitekit::net::HttpOptions opt;
  for (auto _ : state) {
    auto r = sitekit::net::httpRequest(port->url, opt);
    if (r) {
      state.SkipWithError("the connection was accepted");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HttpGetRefused)->Unit(benchmark::kMicrosecond);

void BM_HttpMultiRefused(benchmark::State& state) {
  auto port = refusingPort(state);
  if (!port) return;
  sitekit::net::HttpOptions opt;
  sitekit::net::HttpMulti multi(kAtOnce);
  bool accepted = false;
  auto done = [&](sitekit::Result<sitekit::net::HttpResponse> r) { accepted = accepted || r.ok(); };
  for (auto _ : state) {
    for (int i = 0; i < kAtOnce; ++i) multi.start(port->url, opt, done);
    while (multi.inFlight() > 0) {
      multi.perform();
      if (multi.inFlight() > 0) multi.wait(std::chrono::milliseconds(100));
    }
  }
  if (accepted) state.SkipWithError("a connection was accepted");
  state.SetItemsProcessed(state.iterations() * kAtOnce);
}
BENCHMARK(BM_HttpMultiRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
