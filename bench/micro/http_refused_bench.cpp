// One HTTP question to a host that refuses the connection, as the Xovis
// probe asks every address that answered the ping sweep: at scale, most of
// the processing after the search is this. Loopback only: the port is held
// by a socket that is bound but never listens, so every SYN meets a RST.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include <fmt/format.h>

#include "net/curl_library.h"
#include "net/http_client.h"
#include "net/socket.h"

namespace {

void BM_HttpGetRefused(benchmark::State& state) {
  if (auto st = sitekit::net::initCurl(); !st) {
    state.SkipWithError(st.error().text().c_str());
    return;
  }
  auto fd = sitekit::net::openSocket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!fd || ::bind(fd->get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    state.SkipWithError("no loopback port");
    return;
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/api/info", ntohs(a.sin_port));
  sitekit::net::HttpGetOptions opt;
  for (auto _ : state) {
    auto r = sitekit::net::httpGet(url, opt);
    if (r) {
      state.SkipWithError("the connection was accepted");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HttpGetRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
