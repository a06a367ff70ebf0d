// Lines per second through the host-line parser, for the short commands a
// host sends all the time and for a line that needs the Unicode rules.
#include <benchmark/benchmark.h>

#include <string>

#include "channel/control_input.h"

namespace {

void parseLines(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    sky::Command command = sky::parseControlLine(line);
    benchmark::DoNotOptimize(command);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items = lines");
}

void BM_ParseEncode(benchmark::State& state) { parseLines(state, "E\n"); }
void BM_ParseBitrate(benchmark::State& state) { parseLines(state, "B 800000\n"); }
void BM_ParseBitrateCrLf(benchmark::State& state) { parseLines(state, "B 800000\r\n"); }
// KELVIN SIGN: ICU decodes, splits by grapheme cluster and normalises.
void BM_ParseKelvinSign(benchmark::State& state) { parseLines(state, "\u212A\n"); }
void BM_ParseNonAsciiBitrate(benchmark::State& state) { parseLines(state, "B 800000 \u00E9\n"); }

BENCHMARK(BM_ParseEncode);
BENCHMARK(BM_ParseBitrate);
BENCHMARK(BM_ParseBitrateCrLf);
BENCHMARK(BM_ParseKelvinSign);
BENCHMARK(BM_ParseNonAsciiBitrate);

}  // namespace

BENCHMARK_MAIN();
