// skylantern-painter: paints known content on the root window of the display
// that DISPLAY names (or on a window covering it), for the tests, the demo and
// the benchmarks.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "root_canvas.h"
#include "runtime/clock.h"
#include "runtime/decimal.h"

namespace sky {
namespace {

// The mode names and defaults given here are repeated in parse and Options, so change them
// together.
constexpr const char* kHelp =
    "usage: skylantern-painter <mode> [options]\n"
    "Paints on the root window of the X display in DISPLAY until killed or done.\n"
    "\n"
    "modes:\n"
    "  motion    full-motion content: every pixel changes on every frame\n"
    "  box       a still background with a 200x200 box moving across it\n"
    "  still     paints one still picture, then idles\n"
    "  blink     the still picture with a 64x64 square that blinks twice a\n"
    "            second: shown for 250 ms, hidden for 250 ms\n"
    "  changes   a still screen, then --count single visible changes, one every\n"
    "            --interval-ms; prints each change once the server has drawn it,\n"
    "            one line each: its CLOCK_MONOTONIC time in nanoseconds, then the\n"
    "            square it painted (x y width height rrggbb); exits after the last\n"
    "\n"
    "options:\n"
    "  --fps N           frames a second of motion and box (default 60)\n"
    "  --interval-ms N   time between changes (default 100)\n"
    "  --count M         number of changes (default 10)\n"
    "  --window          paints on a borderless window that covers the root\n"
    "                    window, for an X server whose root is not shown\n"
    "                    (Xwayland under a Wayland compositor); changes keeps\n"
    "                    it up for one more interval after the last change\n"
    "  --help            this text\n";

struct Options {
  std::string mode;
  uint32_t fps = 60;
  uint32_t intervalMs = 100;
  uint32_t count = 10;
  bool window = false;
};

// The mode must be the first argument; options follow in any order, and a repeated one keeps its
// last value. Options are not matched to the mode: "still --fps 5" parses and the rate goes
// unused. An unknown flag or mode, or a missing or unreadable value, gives nullopt, which run
// answers with the usage text and exit code 2.
std::optional<Options> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Options o;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--window") {
      o.window = true;
      continue;
    }
    uint32_t* target = flag == "--fps"           ? &o.fps
                       : flag == "--interval-ms" ? &o.intervalMs
                       : flag == "--count"       ? &o.count
                                                 : nullptr;
    if (!target || i + 1 >= argc) return std::nullopt;
    auto value = parseUnsigned32(argv[++i]);
    if (!value) return std::nullopt;
    *target = *value;
  }
  // runFrames divides by fps. A count of 0 is let through: runChanges then paints its still screen
  // and makes no change.
  if (o.fps == 0) return std::nullopt;
  if (o.mode != "motion" && o.mode != "box" && o.mode != "still" && o.mode != "changes" &&
      o.mode != "blink") {
    return std::nullopt;
  }
  return o;
}

// Takes an absolute CLOCK_MONOTONIC time, so callers can step a deadline by a fixed period without
// adding up their own delays. A time already past returns at once.
void sleepUntil(uint64_t ns) {
  const timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  // A signal can cut the sleep short; as the deadline is absolute, the same call is simply
  // repeated.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

// A soft diagonal gradient with a few blocks: still, but not flat.
void paintStill(RootCanvas& canvas) {
  uint32_t* p = canvas.pixels();
  const int w = canvas.width();
  const int h = canvas.height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Column x ends at w - 1, so the value stays within a byte: at w = 1280 the last column
      // gives 1279 * 255 / 1280 = 254.
      const uint32_t r = static_cast<uint32_t>(x * 255 / w);
      const uint32_t g = static_cast<uint32_t>(y * 255 / h);
      // Blocks of 64 pixels in a checkerboard: (70, 10) lies in block 1 + 0, which is odd, so blue
      // is 160.
      const uint32_t b = ((x / 64 + y / 64) % 2) ? 160 : 96;
      p[static_cast<size_t>(y) * w + x] = (r << 16) | (g << 8) | b;
    }
  }
  canvas.putImage();
}

// Every pixel changes each frame, in patterns that move in different ways.
void paintMotion(RootCanvas& canvas, uint32_t t) {
  uint32_t* p = canvas.pixels();
  const int w = canvas.width();
  const int h = canvas.height();
  for (int y = 0; y < h; ++y) {
    uint32_t* row = p + static_cast<size_t>(y) * w;
    // Unsigned arithmetic, so that the sums wrap rather than overflow as t grows.
    const uint32_t ys = static_cast<uint32_t>(y) + t * 3;
    for (int x = 0; x < w; ++x) {
      const uint32_t xs = static_cast<uint32_t>(x) + t * 5;
      // For x = 10, y = 6, t = 1: xs is 15 and ys is 9, so red is 15 ^ 9 = 6, green 7 + 2 + 1 = 10
      // and blue (60 + 97) >> 6 = 2.
      const uint32_t r = (xs ^ ys) & 0xff;
      const uint32_t g = ((xs >> 1) + (ys >> 2) + t) & 0xff;
      const uint32_t b =
          ((static_cast<uint32_t>(x) * static_cast<uint32_t>(y) + t * 97) >> 6) & 0xff;
      row[x] = (r << 16) | (g << 8) | b;
    }
  }
  canvas.putImage();
}

// Serves motion and box, and never returns: the loop ends only with the process.
int runFrames(RootCanvas& canvas, const Options& o) {
  const uint64_t period = 1'000'000'000ull / o.fps;
  constexpr int kBox = 200;
  if (o.mode == "box") {
    paintStill(canvas);
    canvas.saveBackground();
  }
  uint64_t next = nowNs();
  int boxX = 0;
  for (uint32_t t = 0;; ++t) {
    if (o.mode == "motion") {
      paintMotion(canvas, t);
    } else {
      const int span = canvas.width() - kBox;
      // x runs through a full trip of 2 * span, 8 pixels a frame. With a width of 1280 span is
      // 1080: frame 100 gives x = 800, used as it is, and frame 200 gives 1600, folded back to
      // 2160 - 1600 = 560. The test on span keeps the modulus from being zero.
      const int x = span > 0 ? static_cast<int>((t * 8) % static_cast<uint32_t>(2 * span)) : 0;
      const int newX = x < span ? x : 2 * span - x;  // back and forth
      const int y = (canvas.height() - kBox) / 2;
      // Erase before drawing: the old and new boxes overlap, and restoring afterwards would cut
      // into the new one. On the first frame this only puts back what is already there.
      canvas.restoreBackground(boxX, y, kBox, kBox);
      canvas.fillRect(newX, y, kBox, kBox, 0xe04040);
      boxX = newX;
      canvas.sync();
    }
    next += period;
    const uint64_t now = nowNs();
    if (next < now) next = now;  // behind: drop the lost frames, do not race
    sleepUntil(next);
  }
}

// On an absolute schedule, so that the blinking does not drift with the
// time each change takes.
[[noreturn]] void runBlink(RootCanvas& canvas) {
  constexpr int kSquare = 64;
  constexpr uint64_t kHalfPeriodNs = 250'000'000;
  // The picture must be painted and saved before the first square is drawn, because hiding the
  // square means copying the saved picture over it.
  paintStill(canvas);
  canvas.saveBackground();
  const int x = canvas.width() / 3;
  const int y = canvas.height() / 3;
  uint64_t next = nowNs();
  for (bool shown = true;; shown = !shown) {
    if (shown) {
      canvas.fillRect(x, y, kSquare, kSquare, 0xf0f0f0);
    } else {
      canvas.restoreBackground(x, y, kSquare, kSquare);
    }
    // Waits for the server, so the change is drawn before the sleep and not left in the request
    // queue.
    canvas.sync();
    next += kHalfPeriodNs;
    sleepUntil(next);
  }
}

// Squares are not erased, so they pile up on the grey screen until a later one covers them.
int runChanges(RootCanvas& canvas, const Options& o) {
  canvas.fillRect(0, 0, canvas.width(), canvas.height(), 0x303030);
  canvas.sync();
  // Widened before multiplying: 5000 ms is 5'000'000'000 ns, more than 32 bits hold.
  const uint64_t period = uint64_t{o.intervalMs} * 1'000'000;
  uint64_t next = nowNs();
  for (uint32_t i = 0; i < o.count; ++i) {
    // The first change comes one interval after the still screen. Unlike runFrames, a late
    // schedule is not moved forward: overdue changes follow one another without sleep, so that
    // none is dropped.
    next += period;
    sleepUntil(next);
    // A 64x64 square that changes colour and place: one visible change.
    const int x =
        static_cast<int>((i * 97) % static_cast<uint32_t>(std::max(1, canvas.width() - 64)));
    // On a 1280x720 canvas, change 13 lands at x = 1261 % 1216 = 45 and y = 689 % 656 = 33. The
    // max keeps the modulus at 1 or more on a canvas no larger than the square, which then sits at
    // 0.
    const int y =
        static_cast<int>((i * 53) % static_cast<uint32_t>(std::max(1, canvas.height() - 64)));
    const uint32_t colour = (i % 2) ? 0x20c020 : 0xc02020;
    canvas.fillRect(x, y, 64, 64, colour);
    canvas.sync();
    // The clock is read after sync has returned, so the printed time is never earlier than the
    // drawing.
    std::printf("%llu %d %d 64 64 %06x\n", static_cast<unsigned long long>(nowNs()), x, y, colour);
    // Into a pipe stdout is block-buffered; flush so that a reader gets each line as the change
    // happens.
    std::fflush(stdout);
  }
  // A window goes with the painter, and the last change with it: it stays up
  // for one more interval, time for the compositor to show that change.
  if (o.window) sleepUntil(next + period);
  return 0;
}

// Looks for --help before parsing, so it wins over any mistake elsewhere on the command line. Exit
// codes: 0 when done, 1 without a display, 2 for bad arguments.
int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  const auto options = parse(argc, argv);
  if (!options) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  auto canvas = RootCanvas::open(options->window ? RootCanvas::Target::kCoveringWindow
                                                 : RootCanvas::Target::kRoot);
  if (!canvas) {
    std::fputs("skylantern-painter: cannot open the X display\n", stderr);
    return 1;
  }
  if (options->mode == "changes") return runChanges(*canvas, *options);
  if (options->mode == "blink") runBlink(*canvas);
  if (options->mode == "still") {
    paintStill(*canvas);
    // putImage can leave its requests queued when there is no shared memory; sync sends them
    // before the process goes idle for good.
    canvas->sync();
    while (true) pause();
  }
  // Only motion and box are left here, as parse lets no other mode through.
  return runFrames(*canvas, *options);
}

}  // namespace
}  // namespace sky

int main(int argc, char** argv) { return sky::run(argc, argv); }
