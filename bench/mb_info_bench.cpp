// Encode CPU per 1920x1080 frame (8 Mbit/s, zero latency, the session's own
// parameters and encode step) with and without x264's per-macroblock hints of
// where the frame did not change, for three kinds of content:
//   still:    one frame encoded again and again (the area is empty);
//   square64: a 64x64 square whose pixels change every frame;
//   box200:   a 200x200 box moving 8 pixels a frame over a still background.
// "hints" passes each frame's changed area; "whole" passes none, with
// analyse.b_mb_info off, as the encoder ran before hints. The argument is the
// frames encoded before the measurement: a few, or enough for rate control to
// have spent its unused budget on a still picture (its QP falls frame by frame
// to the minimum, and x264 keeps a hinted macroblock only when the reference's
// QP is not above the current one). CPU is the whole process's, all of x264's
// threads.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "base/changed_area.h"
#include "encode/pixel_buffer_pool.h"
#include "platform/x264/x264_encode_step.h"
#include "platform/x264/x264_parameters.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 32;
constexpr sky::Rect kSquare{.x = 803, .y = 405, .width = 64, .height = 64};

enum class Content { kStill, kSquare64, kBox200 };

sky::Rect boxAt(int t) {
  return {.x = 40 + (t * 8) % (kWidth - 280), .y = 440, .width = 200, .height = 200};
}

bool inside(const sky::Rect& r, int x, int y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// A desktop-like still background with the content's moving part on top.
void paint(sky::PixelBuffer& f, Content content, int t) {
  const sky::Rect box = boxAt(t);
  uint32_t seed = 977u + uint32_t(t) * 7919u;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = f.planeY + y * f.strideY;
    for (int x = 0; x < kWidth; ++x) {
      uint8_t v = uint8_t((x >> 3) + (y >> 4) + (((x >> 6) + (y >> 6)) & 1) * 24);
      if (content == Content::kSquare64 && inside(kSquare, x, y)) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
      }
      if (content == Content::kBox200 && inside(box, x, y)) v = uint8_t(200 + ((x - box.x) & 15));
      row[x] = v;
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    uint8_t* row = f.planeUV + y * f.strideUV;
    for (int x = 0; x < kWidth; x += 2) {
      row[x] = uint8_t(128 + (x >> 4) % 32);
      row[x + 1] = uint8_t(128 - (y >> 3) % 32);
    }
  }
}

// Where frame t differs from frame t - 1 (cyclically, as the loop plays them).
sky::ChangedArea changeOf(Content content, int t) {
  switch (content) {
    case Content::kStill:
      return {};
    case Content::kSquare64:
      return sky::ChangedArea::of(kSquare);
    case Content::kBox200: {
      sky::ChangedArea area = sky::ChangedArea::of(boxAt(t));
      area.add(boxAt((t + kFrames - 1) % kFrames));
      return area;
    }
  }
  return sky::ChangedArea::whole();
}

sky::H264Config sessionConfig() {
  return {.size = {kWidth, kHeight},
          .fps = 60,
          .bitrate = 8'000'000,
          .byteCap = 8'000'000 * 3 / 16,
          .byteCapWindowSeconds = 1,
          .keyIntervalFrames = 0,  // no key frame inside the measurement
          .keyIntervalSeconds = 0,
          .lowLatency = true};
}

void encode(benchmark::State& state, Content content, bool hints) {
  const int settle = static_cast<int>(state.range(0));
  auto params = sky::x264Parameters(sessionConfig(),
                                    {.hardwareThreads = std::thread::hardware_concurrency()});
  if (!params) return state.SkipWithError("x264 refused the parameters");
  if (!hints) params->analyse.b_mb_info = 0;
  size_t bytes = 0;
  auto step = sky::X264EncodeStep::open(
      sessionConfig(), *params, [&](const sky::EncodedFrame& f) { bytes += f.annexB.size(); });
  if (!step) return state.SkipWithError("x264_encoder_open failed");

  const int distinct = content == Content::kStill ? 1 : kFrames;
  sky::PixelBufferPool pool(kWidth, kHeight, distinct);
  std::vector<sky::PixelBufferRef> frames;
  std::vector<sky::ChangedArea> changes;
  for (int t = 0; t < distinct; ++t) {
    frames.push_back(pool.acquire());
    paint(*frames.back(), content, t);
    changes.push_back(hints ? changeOf(content, t) : sky::ChangedArea::whole());
  }
  uint64_t timeNs = 0;
  constexpr uint64_t kFrameNs = 1'000'000'000 / 60;
  // The IDR, and the frames before the measurement.
  step->encode(*frames[0], timeNs, true, sky::ChangedArea::whole());
  int t = 1;
  for (; t < settle; ++t) {
    const size_t i = size_t(t % distinct);
    step->encode(*frames[i], timeNs += kFrameNs, false, changes[i]);
  }
  bytes = 0;
  for (auto _ : state) {
    const size_t i = size_t(t++ % distinct);
    step->encode(*frames[i], timeNs += kFrameNs, false, changes[i]);
  }
  state.counters["bytes/frame"] = benchmark::Counter(double(bytes) / double(state.iterations()));
}

}  // namespace

#define SKY_MB_INFO_CASE(content, name, hints)                            \
  BENCHMARK_CAPTURE(encode, content##_##name, Content::k##content, hints) \
      ->ArgName("settle")                                                 \
      ->Arg(8)                                                            \
      ->Arg(400)                                                          \
      ->Unit(benchmark::kMillisecond)                                     \
      ->MeasureProcessCPUTime()                                           \
      ->UseRealTime()                                                     \
      ->MinTime(2.0)
#define SKY_MB_INFO_BENCH(content)        \
  SKY_MB_INFO_CASE(content, hints, true); \
  SKY_MB_INFO_CASE(content, whole, false)

SKY_MB_INFO_BENCH(Still);
SKY_MB_INFO_BENCH(Square64);
SKY_MB_INFO_BENCH(Box200);

BENCHMARK_MAIN();
