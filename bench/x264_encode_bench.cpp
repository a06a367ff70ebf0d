// x264 encode time per 1920x1080 frame, as the capture session configures the
// encoder (zero latency, no B-frames, High asked for, 8 Mbit/s with its VBV cap),
// for three presets and several thread caps; two kinds of content:
//   box:    a still background with a 200x200 box moving 8 pixels a frame;
//   motion: every pixel changes every frame.
// The label says which profile the preset really produces; CPU is the whole
// process's, all of x264's threads.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "encode/pixel_buffer_pool.h"
#include "platform/x264/x264_parameters.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 32;

enum class Content { kBox, kMotion };

void paint(sky::PixelBuffer& f, Content content, int t) {
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = f.planeY + y * f.strideY;
    for (int x = 0; x < kWidth; ++x) {
      if (content == Content::kMotion) {
        row[x] = uint8_t(((x + t * 6) ^ (y + t * 3)) + ((x * y + t * 131) >> 7));
      } else {
        const int boxX = (t * 8) % (kWidth - 200);
        const bool inBox = x >= boxX && x < boxX + 200 && y >= 440 && y < 640;
        row[x] = inBox ? 200 : uint8_t((x >> 3) + (y >> 4) + (((x >> 6) + (y >> 6)) & 1) * 24);
      }
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    uint8_t* row = f.planeUV + y * f.strideUV;
    for (int x = 0; x < kWidth; x += 2) {
      const int shift = content == Content::kMotion ? t * 2 : 0;
      row[x] = uint8_t(128 + ((x + shift) >> 4) % 32);
      row[x + 1] = uint8_t(128 - ((y + shift) >> 3) % 32);
    }
  }
}

sky::H264Config sessionConfig() {
  return {.size = {kWidth, kHeight},
          .fps = 60,
          .bitrate = 8'000'000,
          .byteCap = 8'000'000 * 3 / 16,
          .byteCapWindowSeconds = 1,
          .keyIntervalFrames = 180,
          .keyIntervalSeconds = 3,
          .lowLatency = true};
}

void encode(benchmark::State& state, const char* preset, Content content) {
  const int threads = static_cast<int>(state.range(0));
  auto params =
      sky::x264Parameters(sessionConfig(), {.hardwareThreads = std::thread::hardware_concurrency(),
                                            .preset = preset,
                                            .threads = threads});
  if (!params) return state.SkipWithError("x264 refused the parameters");
  x264_t* encoder = x264_encoder_open(&*params);
  if (!encoder) return state.SkipWithError("x264_encoder_open failed");
  x264_param_t actual;
  x264_encoder_parameters(encoder, &actual);
  state.SetLabel(actual.b_cabac && actual.analyse.b_transform_8x8 ? "High"
                                                                  : "Constrained Baseline");

  sky::PixelBufferPool pool(kWidth, kHeight, kFrames);
  std::vector<sky::PixelBufferRef> frames;
  for (int t = 0; t < kFrames; ++t) {
    frames.push_back(pool.acquire());
    paint(*frames.back(), content, t);
  }
  int64_t pts = 0;
  size_t bytes = 0;
  auto encodeOne = [&](const sky::PixelBuffer& f) {
    x264_picture_t in;
    x264_picture_t out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = f.planeY;
    in.img.i_stride[0] = int(f.strideY);
    in.img.plane[1] = f.planeUV;
    in.img.i_stride[1] = int(f.strideUV);
    in.i_pts = pts++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int n = x264_encoder_encode(encoder, &nals, &count, &in, &out);
    return n > 0 ? size_t(n) : 0;
  };
  encodeOne(*frames[0]);  // the first frame (an IDR, and x264's set-up) is not typical
  for (auto _ : state) bytes += encodeOne(*frames[size_t(pts) % kFrames]);
  state.counters["bytes/frame"] = benchmark::Counter(double(bytes) / double(state.iterations()));
  x264_encoder_close(encoder);
}

}  // namespace

#define SKY_ENCODE_BENCH(preset, content)                                     \
  BENCHMARK_CAPTURE(encode, preset##_##content, #preset, Content::k##content) \
      ->ArgName("threads")                                                    \
      ->Arg(4)                                                                \
      ->Unit(benchmark::kMillisecond)                                         \
      ->MeasureProcessCPUTime()                                               \
      ->UseRealTime()                                                         \
      ->MinTime(2.0)

SKY_ENCODE_BENCH(ultrafast, Box);
SKY_ENCODE_BENCH(superfast, Box);
SKY_ENCODE_BENCH(veryfast, Box);
SKY_ENCODE_BENCH(ultrafast, Motion);
SKY_ENCODE_BENCH(superfast, Motion);
SKY_ENCODE_BENCH(veryfast, Motion);
// The thread cap, for the chosen preset.
BENCHMARK_CAPTURE(encode, superfast_Motion_caps, "superfast", Content::kMotion)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(6)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
