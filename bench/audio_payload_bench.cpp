// Audio conversion of 480-frame stereo buffers, interleaved (as the sound
// server delivers them) and planar, against a memcpy of the input bytes.
// Items are samples (two per frame).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio_payload.h"
#include "audio/pcm16_conversion.h"

namespace {

constexpr uint32_t kFrames = 480;

std::vector<float> tone(size_t n) {
  std::vector<float> samples(n);
  for (size_t i = 0; i < n; ++i) samples[i] = 0.8f * std::sin(static_cast<float>(i) * 0.05f);
  return samples;
}

void BM_MemcpyInput(benchmark::State& state) {
  auto input = tone(2 * kFrames);
  std::vector<float> destination(input.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), input.data(), input.size() * sizeof(float));
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size() * sizeof(float)));
}
BENCHMARK(BM_MemcpyInput);

void convert(benchmark::State& state, const sky::AudioBuffer& buffer) {
  for (auto _ : state) {
    auto message = sky::buildAudioPayload(buffer);
    benchmark::DoNotOptimize(message->payload().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2 * kFrames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kFrames * sizeof(float)));
}

void BM_ConvertInterleaved(benchmark::State& state) {
  auto input = tone(2 * kFrames);
  convert(state, sky::AudioBuffer{.sampleRate = 48000,
                                  .channelCount = 2,
                                  .pcm = sky::PcmView{.channels = {input.data(), input.data() + 1},
                                                      .stride = 2,
                                                      .frameLength = kFrames}});
}
BENCHMARK(BM_ConvertInterleaved);

void BM_ConvertPlanar(benchmark::State& state) {
  auto left = tone(kFrames);
  auto right = tone(kFrames);
  convert(state, sky::AudioBuffer{.sampleRate = 48000,
                                  .channelCount = 2,
                                  .pcm = sky::PcmView{.channels = {left.data(), right.data()},
                                                      .stride = 1,
                                                      .frameLength = kFrames}});
}
BENCHMARK(BM_ConvertPlanar);

// The conversion alone, into a buffer that exists already, with the payload's
// odd offset (after the 9-byte frame header and the 8-byte audio header): what
// buildAudioPayload costs beyond it is the message's allocation and zero fill.
void BM_ConversionKernelInterleaved(benchmark::State& state) {
  auto input = tone(2 * kFrames);
  std::vector<uint8_t> out(17 + 4 * kFrames);
  for (auto _ : state) {
    sky::convertStridedToPcm16(out.data() + 17, input.data(), input.data() + 1, 2, kFrames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2 * kFrames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kFrames * sizeof(float)));
}
BENCHMARK(BM_ConversionKernelInterleaved);

}  // namespace

BENCHMARK_MAIN();
