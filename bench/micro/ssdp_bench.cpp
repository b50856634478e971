// The HTTP response reader on SSDP answers, one per datagram, and the
// LOCATION look-up that follows it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "net/http_message.h"

namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\n"
    "CACHE-CONTROL: max-age=1800\r\n"
    "DATE: Thu, 17 Dec 2026 04:52:50 GMT\r\n"
    "EXT:\r\n"
    "LOCATION: http://10.23.0.42:49152/rootdesc.xml\r\n"
    "OPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
    "01-NLS: 5c1a7e3e-0f4d-11ee-be56-0242ac120002\r\n"
    "SERVER: Linux/5.10 UPnP/1.0 camera/11.5\r\n"
    "X-User-Agent: redsonic\r\n"
    "ST: urn:schemas-upnp-org:device:Basic:1\r\n"
    "USN: uuid:Upnp-BasicDevice-1_0-ACCC8E6F0042::urn:schemas-upnp-org:device:Basic:1\r\n"
    "\r\n";

void BM_SsdpReadAnswer(benchmark::State& state) {
  std::span<const std::uint8_t> wire(reinterpret_cast<const std::uint8_t*>(kAnswer.data()),
                                     kAnswer.size());
  for (auto _ : state) {
    auto r = sitekit::net::readHttpResponse(wire);
    if (!r || !r->header("Location")) {
      state.SkipWithError("the answer did not read");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswer.size()));
}
BENCHMARK(BM_SsdpReadAnswer);

}  // namespace
