// The cost of one cursor tick with the full reference table, on the display
// that DISPLAY names (run under scripts/with-session.sh):
//   fetch:    the XFixes image of the shown cursor, turned into bytes;
//   classify: the table walk alone, for the last row (every entry compared);
//   tick:     both, plus the change filter: what the monitor does every 0.1 s;
//   build:    the reference table, made at start and once for each other size
//             a shown cursor names.
// The table holds one image per row for each distinct theme in use (the
// "images" counter): give the run a home whose X cursor default is another
// theme (~/.icons/default/index.theme) to measure two.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "cursor/cursor_monitor.h"
#include "cursor/cursor_reference_table.h"
#include "fakes/manual_task_queue.h"
#include "platform/x11/x11_cursor_source.h"

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A window under the pointer that shows the theme's last reference cursor,
// so classification walks the whole table before it matches.
class ShownCursor {
 public:
  ShownCursor() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    Display* d = display_.get();
    Window root = DefaultRootWindow(d);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.cursor = XcursorLibraryLoadCursor(d, "size_fdiag");
    Window window = XCreateWindow(d, root, 0, 0, 64, 64, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWCursor, &attributes);
    XMapWindow(d, window);
    XWarpPointer(d, None, root, 0, 0, 0, 0, 32, 32);
    XSync(d, False);
    ok_ = attributes.cursor != None;
  }
  bool ok() const { return ok_; }

 private:
  std::unique_ptr<Display, DisplayCloser> display_;
  bool ok_ = false;
};

struct Fixture {
  ShownCursor shown;
  std::unique_ptr<sky::CursorSource> source = sky::makeX11CursorSource();
  sky::ReferenceTable table = sky::buildReferenceTable(*source);
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool ready(benchmark::State& state) {
  Fixture& f = fixture();
  auto current = f.source->currentCursor();
  if (!f.shown.ok() || !current || f.table.size() != 18 ||
      sky::classifyCursor(f.table, current->bytes) != "SIZENWSE") {
    state.SkipWithError("needs a display whose theme has every reference cursor");
    return false;
  }
  return true;
}

void BM_CursorFetch(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(fixture().source->currentCursor());
}
BENCHMARK(BM_CursorFetch)->Unit(benchmark::kMicrosecond);

void countImages(benchmark::State& state) {
  size_t images = 0;
  for (const auto& entry : fixture().table) images += entry.images.size();
  state.counters["images"] = static_cast<double>(images);
}

void BM_CursorClassifyLastRow(benchmark::State& state) {
  if (!ready(state)) return;
  const auto bytes = fixture().source->currentCursor()->bytes;
  for (auto _ : state) benchmark::DoNotOptimize(sky::classifyCursor(fixture().table, bytes));
  countImages(state);
}
BENCHMARK(BM_CursorClassifyLastRow)->Unit(benchmark::kMicrosecond);

void BM_CursorTick(benchmark::State& state) {
  if (!ready(state)) return;
  Fixture& f = fixture();
  int reports = 0;
  // The benchmark's thread plays the tick queue.
  sky::test::FakeClock clock;
  sky::test::ManualTaskQueue ticks(clock);
  sky::test::ManualTaskQueue::Scope onTicks(ticks);
  sky::CursorMonitor monitor(ticks, *f.source, f.table, [&](std::string_view) { ++reports; });
  for (auto _ : state) monitor.tick();
  state.counters["reports"] = reports;
}
BENCHMARK(BM_CursorTick)->Unit(benchmark::kMicrosecond);

void BM_CursorReferenceTableBuild(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(sky::buildReferenceTable(*fixture().source));
  countImages(state);
}
BENCHMARK(BM_CursorReferenceTableBuild)->Unit(benchmark::kMillisecond);

// The table for the size the shown cursor names, built by the first tick
// that shows a cursor of that size.
void BM_CursorReferenceTableBuildAtShownSize(benchmark::State& state) {
  if (!ready(state)) return;
  const sky::CursorSize size = fixture().source->currentCursor()->size;
  for (auto _ : state) benchmark::DoNotOptimize(sky::buildReferenceTable(*fixture().source, size));
  state.counters["size"] = size;
}
BENCHMARK(BM_CursorReferenceTableBuildAtShownSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
