// The screen stream's work per frame on the display that DISPLAY names (run
// under scripts/with-session.sh with its 1920x1080 screen):
//   grab/whole, grab/64, grab/200:  MIT-SHM grabs into the mirror, of every
//                      row, and of the rows a 64x64 or 200x200 change touches;
//   grabAndCompare:    a fallback grab: everything, with the row hashes that
//                      find what changed (the frame assembler's, kept from the
//                      grab before);
//   grabAndMemcmp:     the same found by comparing with a second image, as a
//                      second segment would (for comparison: 8 MB more);
//   convert/1920, /1280: BGRX to full-range NV12, as is and scaled to 720p;
//   frame/<change>/<way>: grab and convert at 1080p into a pool of 5 used in
//                      turn, for a 64x64 change (0), a 200x200 box moving 8
//                      pixels a frame (1) and full motion (2); way 0 grabs and
//                      converts everything, way 1 grabs the damaged rows and
//                      converts what each buffer lacks, way 2 grabs the same
//                      rows, copies the last frame and converts the change.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "encode/pixel_buffer_pool.h"
#include "platform/x11/x11_screen_grabber.h"
#include "platform/yuv/letterbox_converter.h"
#include "platform/yuv/pool_slot_changes.h"
#include "platform/yuv/row_hashes.h"

namespace {

struct Screen {
  Screen() : x(sky::XcbConnection::open()) {
    if (!x) return;
    const xcb_screen_t& s = x->screen();
    grabber = std::make_unique<sky::X11ScreenGrabber>(
        *x, sky::Rect{0, 0, s.width_in_pixels, s.height_in_pixels});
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
  const auto side = static_cast<int32_t>(state.range(0));
  const sky::ChangedArea changed =
      side == 0 ? sky::ChangedArea::whole() : sky::ChangedArea::of({500, 400, side, side});
  for (auto _ : state) benchmark::DoNotOptimize(s.grabber->grab(changed));
}

void grabAndCompare(benchmark::State& state) {
  Screen& s = screen();
  if (!s.grabber) return state.SkipWithError("no X display");
  sky::RowHashes hashes;
  s.grabber->grab(sky::ChangedArea::whole());
  hashes.compare(s.grabber->image());
  for (auto _ : state) {
    s.grabber->grab(sky::ChangedArea::whole());
    benchmark::DoNotOptimize(hashes.compare(s.grabber->image()));
  }
}

void grabAndMemcmp(benchmark::State& state) {
  Screen& s = screen();
  if (!s.grabber) return state.SkipWithError("no X display");
  s.grabber->grab(sky::ChangedArea::whole());
  const sky::SourceImage image = s.grabber->image();
  const std::vector<uint8_t> before(image.data, image.data + image.stride * size_t(image.height));
  for (auto _ : state) {
    s.grabber->grab(sky::ChangedArea::whole());
    benchmark::DoNotOptimize(std::memcmp(before.data(), image.data, before.size()));
  }
}

void convert(benchmark::State& state) {
  Screen& s = screen();
  if (!s.grabber) return state.SkipWithError("no X display");
  const auto width = static_cast<int32_t>(state.range(0));
  const int32_t height = width * 9 / 16;
  sky::PixelBufferPool pool(width, height, 1);
  sky::PixelBufferRef frame = pool.acquire();
  sky::LetterboxConverter converter;
  s.grabber->grab(sky::ChangedArea::whole());
  converter.convert(s.grabber->image(), *frame);  // scratch made once, as in a stream
  for (auto _ : state) converter.convert(s.grabber->image(), *frame);
}

// Where frame `i` differs from frame i - 1.
sky::ChangedArea changeOf(int64_t kind, int64_t i) {
  if (kind == 0)
    return sky::ChangedArea::of({int32_t(i * 97 % 1800), int32_t(i * 53 % 1000), 64, 64});
  if (kind == 1) {
    const auto x = static_cast<int32_t>(i * 8 % 1700);
    return sky::ChangedArea::of({std::max(0, x - 8), 440, 208, 200});  // old place and new
  }
  return sky::ChangedArea::whole();
}

void frame(benchmark::State& state) {
  Screen& s = screen();
  if (!s.grabber) return state.SkipWithError("no X display");
  const int64_t kind = state.range(0);
  const int64_t way = state.range(1);
  const sky::Rect area = s.grabber->area();
  sky::PixelBufferPool pool(area.width, area.height, 5);
  sky::PoolSlotChanges owed(pool.count());
  sky::LetterboxConverter converter;
  sky::PixelBufferRef last;
  s.grabber->grab(sky::ChangedArea::whole());
  int64_t i = 0;
  for (auto _ : state) {
    const sky::ChangedArea changed = changeOf(kind, ++i);
    sky::PixelBufferRef next = pool.acquire();  // the one before the last goes back
    const sky::ChangedArea mapped =
        sky::letterboxChangedArea(changed, area.width, area.height, next->width, next->height);
    if (way == 0) {
      s.grabber->grab(sky::ChangedArea::whole());
      converter.convert(s.grabber->image(), *next);
    } else if (way == 1) {
      s.grabber->grab(changed);
      converter.convert(s.grabber->image(), *next, owed.write(*pool.slotOf(*next), mapped));
    } else {
      s.grabber->grab(changed);
      if (last && !mapped.isWhole()) {
        std::memcpy(next->planeY, last->planeY, next->strideY * size_t(next->height));
        std::memcpy(next->planeUV, last->planeUV, next->strideUV * size_t(next->height / 2));
        converter.convert(s.grabber->image(), *next, mapped);
      } else {
        converter.convert(s.grabber->image(), *next);
      }
    }
    last = std::move(next);
  }
}

}  // namespace

BENCHMARK(grab)->Arg(0)->Arg(64)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(grabAndCompare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(grabAndMemcmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(convert)->Arg(1920)->Arg(1280)->Unit(benchmark::kMillisecond);
BENCHMARK(frame)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
