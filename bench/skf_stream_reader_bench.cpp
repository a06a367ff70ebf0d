// The host's stream reader on a capture-like stream (a notice, a video frame
// and an audio packet, over and over), fed in pipe-sized chunks.
#include <benchmark/benchmark.h>

#include "host/skf_stream_reader.h"
#include "host/video_payload.h"

namespace {

void appendMessage(std::vector<uint8_t>& s, uint8_t type, size_t size, uint8_t fill) {
  const auto n = static_cast<uint32_t>(size);
  const uint8_t header[9] = {
      'S', 'K', 'F', '1', type, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  s.insert(s.end(), header, header + 9);
  s.resize(s.size() + size, fill);
}

std::vector<uint8_t> captureLikeStream(size_t frameBytes, int frames) {
  std::vector<uint8_t> s;
  for (int i = 0; i < frames; ++i) {
    appendMessage(s, 2, 0, 0);
    appendMessage(s, 1, frameBytes, 0x5A);
    appendMessage(s, 4, 8 + 4 * 480, 0x01);
  }
  return s;
}

void BM_ReadStream(benchmark::State& state) {
  const auto stream = captureLikeStream(static_cast<size_t>(state.range(0)), 60);
  constexpr size_t kChunk = 64 * 1024;
  std::vector<sky::host::SkfMessage> messages;
  for (auto _ : state) {
    sky::host::SkfStreamReader reader;
    size_t count = 0;
    for (size_t at = 0; at < stream.size(); at += kChunk) {
      messages.clear();
      reader.feed(std::span(stream).subspan(at, std::min(kChunk, stream.size() - at)), messages);
      count += messages.size();
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ReadStream)->Arg(20'000)->Arg(200'000);

// The NAL walk of a video payload: a key frame of SPS, PPS and four slices.
void BM_DecodeVideoPayload(benchmark::State& state) {
  const size_t slice = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> p = {1};
  const auto unit = [&](uint8_t header, size_t size) {
    p.insert(p.end(), {0, 0, 0, 1, header});
    p.resize(p.size() + size, 0x5A);
  };
  unit(0x67, 24);
  unit(0x68, 4);
  for (int i = 0; i < 4; ++i) unit(0x65, slice);
  for (auto _ : state) {
    auto video = sky::host::decodeVideoPayload(p);
    benchmark::DoNotOptimize(video.value->units.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_DecodeVideoPayload)->Arg(5'000)->Arg(50'000);

}  // namespace
BENCHMARK_MAIN();
