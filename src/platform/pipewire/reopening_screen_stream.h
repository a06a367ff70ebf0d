#pragma once
// A screen stream of one monitor that lives through the monitor's mode and
// rotation changes. GNOME ends a monitor's screen cast whenever the monitors
// are reconfigured (its PipeWire node is removed; no new format is offered on
// the old one), where X11 keeps the same stream: this wrapper opens a new
// stream of the same monitor in its place, so the host sees frames go on,
// letterboxed into the same size, and no end.
//
//   auto stream = makeReopeningScreenStream(
//       {.open = [&](ScreenStreamObserver& o) { return openOneCast(display, config, o, queue); },
//        .monitorLayout = currentGnomeMonitorLayout},
//       observer, captureQueue, BackgroundExecutor::shared());
//
// Only an end of kind PipeWireErrc::kStreamEnded is answered by a new stream,
// and only when the monitors' layout differs from what it was when the ended
// stream was opened: a cast ended by the user (GNOME's "stop sharing") leaves
// the layout as it was and stays ended. A monitor that went away shows as a
// new stream that cannot start (its display is not found); that, a layout
// that cannot be read, a lost connection or a failed stream ends the stream
// with the original error, as the host knew it before. A new stream that ends
// again before its first frame counts against kMaxFramelessReopens, so
// monitors that keep ending their casts cannot keep the run in a loop.
//
// Threads: start() and stop() may run on any thread; the observer is called on
// `queue` only. A new stream is opened and started on `tasks` (its calls
// block for the compositor's round trips); until it delivers, the observer has
// the frames it had. stop() while a new stream is starting returns at once and
// the new stream is let go when its start completes.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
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
  // A new, unstarted stream of the monitor that delivers to `observer` on the
  // wrapper's queue; null when none can be made. Runs on any thread.
  std::function<std::unique_ptr<ScreenStream>(ScreenStreamObserver& observer)> open;
  // The desktop's monitor layout now, as text to compare; no value when the
  // desktop cannot say. Runs before each open and after each end; may block.
  std::function<std::optional<std::string>()> monitorLayout;
};

std::unique_ptr<ScreenStream> makeReopeningScreenStream(ReopenTarget target,
                                                        ScreenStreamObserver& observer,
                                                        TaskQueue& queue, Executor& tasks);

}  // namespace sky
