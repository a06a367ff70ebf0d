#pragma once
// A screen stream of one monitor that lives through the monitor's mode and
// rotation changes. GNOME ends a monitor's screen cast whenever the monitor is
// reconfigured (its PipeWire node is removed; no new format is offered on the
// old one), where X11 keeps the same stream: this wrapper opens a new stream
// of the same monitor in its place, so the host sees frames go on, letterboxed
// into the same size, and no end.
//
//   auto stream = makeReopeningScreenStream(
//       [&](ScreenStreamObserver& o) { return openOneCast(display, config, o, queue); },
//       observer, captureQueue, BackgroundExecutor::shared());
//
// Only an end of kind PipeWireErrc::kStreamEnded is answered by a new stream.
// A monitor that went away shows as a new stream that cannot start (its
// display is not found); that, a lost connection or a failed stream ends the
// stream with the original error, as the host knew it before. A new stream
// that ends again before its first frame counts against kMaxFramelessReopens,
// so a monitor that keeps ending its casts cannot keep the run in a loop.
//
// Threads: start() and stop() may run on any thread; the observer is called on
// `queue` only. A new stream is opened and started on `tasks` (its calls
// block for the compositor's round trips); until it delivers, the observer has
// the frames it had. stop() while a new stream is starting returns at once and
// the new stream is let go when its start completes.

#include <functional>
#include <memory>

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

// A new, unstarted stream of the monitor that delivers to `observer` on the
// wrapper's queue; null when none can be made. Runs on any thread.
using OpenScreenStream = std::function<std::unique_ptr<ScreenStream>(ScreenStreamObserver&)>;

std::unique_ptr<ScreenStream> makeReopeningScreenStream(OpenScreenStream open,
                                                        ScreenStreamObserver& observer,
                                                        TaskQueue& queue, Executor& tasks);

}  // namespace sky
