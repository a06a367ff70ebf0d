#pragma once
// A screen stream of one monitor that lives through the monitor's mode and
// rotation changes. GNOME ends a monitor's screen cast whenever the monitors
// are reconfigured (its PipeWire node is removed; no new format is offered on
// the old one), where X11 keeps the same stream: this wrapper opens a new
// stream of the same monitor in its place, so the host sees frames go on,
// letterboxed into the same size, and no end.
//
//   auto opened = openReopeningScreenStream(
//       {.open = [&](ScreenStreamObserver& o) { return openOneCast(display, config, o, queue); },
//        .monitorLayout = currentGnomeMonitorLayout},
//       observer, captureQueue, BackgroundExecutor::shared());   // the first stream's outcome
//
// Only an end of kind PipeWireErrc::kStreamEnded is answered by a new stream,
// and only when the monitors' layout differs from what it was when the ended
// stream was opened: a cast ended by the user (GNOME's "stop sharing") leaves
// the layout as it was and stays ended. A monitor that went away shows as a
// new stream that cannot open (its display is not found); that, a layout
// that cannot be read, a lost connection or a failed stream ends the stream
// with the original error, as the host knew it before. A new stream that ends
// again before its first frame counts against kMaxFramelessReopens, so
// monitors that keep ending their casts cannot keep the run in a loop.
//
// Threads: the observer is called on `queue` only. A new stream is opened on
// `tasks` (its open blocks for the compositor's round trips); until it
// delivers, the observer has the frames it had. The wrapper's destructor (any
// thread but `tasks`' one reopening) lets the current stream go; while a new
// one is opening it returns at once and the new one is let go, on `tasks`,
// when its open returns: it delivers nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "capture/screen_source.h"
#include "runtime/executor.h"
#include "runtime/task_queue.h"

namespace sky {

// New streams in a row that may end before their first frame; the next such
// end is final.
inline constexpr int kMaxFramelessReopens = 3;

// Whether an end of a stream is one a new stream of the same monitor may
// follow: the compositor ended the cast (kStreamEnded), and fewer than
// kMaxFramelessReopens new streams in a row have ended without a frame.
bool isReopenableEnd(const Error& end, int framelessReopens);

// Whether the monitors were reconfigured between a stream's opening and its
// end, from their layouts then and now (no value: unknown, and so no).
bool monitorsReconfigured(const std::optional<std::string>& atOpen,
                          const std::optional<std::string>& now);

struct ReopenTarget {
  // A new running stream of the monitor that delivers to `observer` on the
  // wrapper's queue, or why there is none. Runs on any thread; may block.
  std::function<Result<std::unique_ptr<ScreenStream>>(ScreenStreamObserver& observer)> open;
  // The desktop's monitor layout now, as text to compare; no value when the
  // desktop cannot say. Runs before each open and after each end; may block.
  std::function<std::optional<std::string>()> monitorLayout;
};

// The first stream is opened here: its error is the wrapper's.
Result<std::unique_ptr<ScreenStream>> openReopeningScreenStream(ReopenTarget target,
                                                                ScreenStreamObserver& observer,
                                                                TaskQueue& queue, Executor& tasks);

}  // namespace sky
