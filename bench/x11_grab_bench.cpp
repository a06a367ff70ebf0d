// The screen stream's work per frame on the display that DISPLAY names (run
// under scripts/with-session.sh with its 1920x1080 screen):
//   grab:              one MIT-SHM grab of the whole screen into a segment;
//   convert/1080:      BGRX to full-range NV12 at the same size;
//   convert/720:       the same, scaled to 1280x720 first;
//   grabConvert/...:   both, as the stream does for each frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "encode/pixel_buffer_pool.h"
#include "platform/x11/x11_screen_grabber.h"
#include "platform/yuv/letterbox_converter.h"

namespace {

struct Screen {
  Screen() : x(sky::XcbConnection::open()) {
    if (!x) return;
    const xcb_screen_t& s = x->screen();
    grabber = std::make_unique<sky::X11ScreenGrabber>(
        *x, sky::Rect{0, 0, s.width_in_pixels, s.height_in_pixels}, 1);
  }
  std::optional<sky::XcbConnection> x;
  std::unique_ptr<sky::X11ScreenGrabber> grabber;
};

Screen& screen() {
  static Screen s;
  return s;
}

void grab(benchmark::State& state) {
  Screen& s = screen();
  if (!s.grabber) return state.SkipWithError("no X display");
  state.SetLabel(s.grabber->usesShm() ? "MIT-SHM" : "GetImage");
  for (auto _ : state) benchmark::DoNotOptimize(s.grabber->grab(0));
}

void convert(benchmark::State& state, bool alsoGrab) {
  Screen& s = screen();
  if (!s.grabber) return state.SkipWithError("no X display");
  const auto width = static_cast<int32_t>(state.range(0));
  const int32_t height = width * 9 / 16;
  sky::PixelBufferPool pool(width, height, 1);
  sky::PixelBufferRef frame = pool.acquire();
  sky::LetterboxConverter converter;
  s.grabber->grab(0);
  converter.convert(s.grabber->image(0), *frame);  // scratch made once, as in a stream
  for (auto _ : state) {
    if (alsoGrab) s.grabber->grab(0);
    converter.convert(s.grabber->image(0), *frame);
  }
}

}  // namespace

BENCHMARK(grab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(convert, convert, false)->Arg(1920)->Arg(1280)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, grabConvert, true)
    ->Arg(1920)
    ->Arg(1280)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
