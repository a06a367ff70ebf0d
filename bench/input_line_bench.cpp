// Lines per second through the host-line parser, for the short commands a
// host sends all the time and for a line that needs the Unicode rules.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "channel/control_input.h"
#include "channel/control_input_loop.h"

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

// Reading as the input thread does: lines out of large reads of a file, then parsed.
void BM_ReadAndParseLines(benchmark::State& state) {
  constexpr int kLines = 100000;
  std::string input;
  for (int i = 0; i < kLines; ++i) input += i % 2 == 0 ? "E\n" : "B 800000\n";
  const int fd = memfd_create("lines", 0);
  if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    state.SkipWithError("no memory file");
    return;
  }
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    sky::FdLineReader reader(fd);
    int64_t commands = 0;
    while (auto line = reader.next()) {
      commands += sky::parseControlLine(*line).kind != sky::CommandKind::kNone;
    }
    benchmark::DoNotOptimize(commands);
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetLabel("items = lines");
}

BENCHMARK(BM_ParseEncode);
BENCHMARK(BM_ParseBitrate);
BENCHMARK(BM_ParseBitrateCrLf);
BENCHMARK(BM_ParseKelvinSign);
BENCHMARK(BM_ParseNonAsciiBitrate);
BENCHMARK(BM_ReadAndParseLines);

}  // namespace

BENCHMARK_MAIN();
