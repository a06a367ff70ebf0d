// The video payload of a 100 KB access unit (SPS, PPS and four IDR slices in
// Annex B, as x264 writes it), against a memcpy of the same bytes into a
// buffer that exists already: the payload is one copy into a fresh message.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "encode/video_payload.h"

namespace {

constexpr size_t kAccessUnitBytes = 100'000;
constexpr size_t kSlices = 4;

std::vector<uint8_t> accessUnit() {
  std::vector<uint8_t> data = {0,    0,    0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9,
                               0x40, 0x50, 0, 0, 0,    1,    0x68, 0xEE, 0x3C, 0x80};
  const size_t sliceBytes = (kAccessUnitBytes - data.size()) / kSlices;
  for (size_t s = 0; s < kSlices; ++s) {
    const size_t start = data.size();
    data.resize(start + sliceBytes);
    uint8_t* p = data.data() + start;
    p[3] = 1;
    p[4] = 0x65;
    // Emulation-prevented data never holds 00 00 0x; odd bytes keep it so.
    for (size_t i = 5; i < sliceBytes; ++i) p[i] = static_cast<uint8_t>(i * 13 + s) | 1;
  }
  data.resize(kAccessUnitBytes, 0x55);
  return data;
}

void BM_MemcpyAccessUnit(benchmark::State& state) {
  auto data = accessUnit();
  std::vector<uint8_t> destination(data.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), data.data(), data.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MemcpyAccessUnit);

void BM_BuildVideoPayload(benchmark::State& state) {
  auto data = accessUnit();
  const sky::EncodedFrame frame{.key = true, .annexB = data, .timeNs = 1};
  for (auto _ : state) {
    auto message = sky::buildVideoPayload(frame);
    benchmark::DoNotOptimize(message->payload().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_BuildVideoPayload);

}  // namespace

BENCHMARK_MAIN();
