// parseNV (RE2) on camera CGI replies and on the longest line it reads.
#include <benchmark/benchmark.h>

#include <string>

#include "discover/query.h"

namespace {

constexpr std::size_t kLongestLine = 65535;

void run(benchmark::State& state, const std::string& text, std::size_t pairs) {
  for (auto _ : state) {
    auto nv = sitekit::discover::parseNV(text);
    if (nv.size() != pairs) {
      state.SkipWithError("unexpected number of pairs");
      return;
    }
    benchmark::DoNotOptimize(nv);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseNVAxisReply(benchmark::State& state) {
  run(state,
      "root.Brand.ProdShortName=AXIS P1375\r\n"
      "root.Properties.System.SerialNumber=B8A44F1A0021\r\n",
      2);
}
BENCHMARK(BM_ParseNVAxisReply);

// One pair on a 65,535-byte line: a short name, a long value.
void BM_ParseNVLongestLine(benchmark::State& state) {
  std::string line = "system_info_modelname = ";
  line.append(kLongestLine - line.size(), 'x');
  run(state, line + "\n", 1);
}
BENCHMARK(BM_ParseNVLongestLine)->Unit(benchmark::kMicrosecond);

// A 65,535-byte line of non-blanks that holds no "=": the name's greedy
// run has to give up at every position.
void BM_ParseNVLongestLineNoMatch(benchmark::State& state) {
  run(state, std::string(kLongestLine, 'x') + "\n", 0);
}
BENCHMARK(BM_ParseNVLongestLineNoMatch)->Unit(benchmark::kMicrosecond);

// A 65,535-byte line of "=" signs: every "=" could end the name.
void BM_ParseNVLongestLineOfEquals(benchmark::State& state) {
  run(state, std::string(kLongestLine, '=') + "\n", 1);
}
BENCHMARK(BM_ParseNVLongestLineOfEquals)->Unit(benchmark::kMicrosecond);

}  // namespace
