// The video payload of a 200 KB key frame (parameter sets and four slices),
// against a memcpy of the same sample bytes into a buffer that exists already.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "encode/video_payload.h"

namespace {

constexpr size_t kSampleBytes = 200'000;
constexpr size_t kUnits = 4;

std::vector<uint8_t> lengthPrefixedUnits() {
  std::vector<uint8_t> data(kSampleBytes);
  const size_t unitBytes = kSampleBytes / kUnits - 4;
  for (size_t u = 0; u < kUnits; ++u) {
    uint8_t* p = data.data() + u * (unitBytes + 4);
    p[0] = static_cast<uint8_t>(unitBytes >> 24);
    p[1] = static_cast<uint8_t>(unitBytes >> 16);
    p[2] = static_cast<uint8_t>(unitBytes >> 8);
    p[3] = static_cast<uint8_t>(unitBytes);
    for (size_t i = 0; i < unitBytes; ++i) p[4 + i] = static_cast<uint8_t>(i * 13 + u);
  }
  return data;
}

void BM_MemcpySample(benchmark::State& state) {
  auto data = lengthPrefixedUnits();
  std::vector<uint8_t> destination(data.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), data.data(), data.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MemcpySample);

void BM_BuildVideoPayload(benchmark::State& state) {
  auto data = lengthPrefixedUnits();
  const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50};
  const std::vector<uint8_t> pps = {0x68, 0xEE, 0x3C, 0x80};
  sky::CompressedSample sample{
      .formatDescription = sky::FormatDescription{.parameterSetCount = 2,
                                                  .parameterSets = {{.bytes = sps}, {.bytes = pps}}},
      .dataBuffer = sky::BlockBufferView{.bytes = data}};
  for (auto _ : state) {
    auto message = sky::buildVideoPayload(sample);
    benchmark::DoNotOptimize(message->payload().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_BuildVideoPayload);

}  // namespace

BENCHMARK_MAIN();
