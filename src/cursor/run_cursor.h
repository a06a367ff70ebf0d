#pragma once
// The cursor job: reports every change of the shown cursor's class as the
// info text "CURSOR <name>" until standard input ends.
//
//   SerialQueue ticks("cursor");
//   runCursor(*source, processOutput(), realExit(), ticks, STDIN_FILENO);
//
// Set-up (the reference table) runs on `ticks`; the
// calling thread drains `inputFd` from the start (every line is ignored) and
// calls `exit(0)` at its end or on a read error, without waiting for a tick or
// for set-up to finish. Ticks run on `ticks`, every 0.1 s, the first one 0.1 s
// after set-up; the reference table and the last reported name live there.
//
// A tick that finds the window system gone (its server died) ends the run
// with exit(0) from `ticks`, with nothing sent: no cursor can change any more,
// and a host that keeps our input open would otherwise wait on a dead monitor.

#include <chrono>

#include "channel/framed_output.h"
#include "cursor/cursor_source.h"
#include "runtime/process_exit.h"
#include "runtime/task_queue.h"

namespace sky {

inline constexpr std::chrono::milliseconds kCursorTickInterval{100};

// Returns only when `exit` returns (a test's recorder); the timer is then
// cancelled on `ticks`, so `source` and `output` must outlive `ticks`' last
// task.
void runCursor(CursorSource& source, FramedOutput& output, ExitFn exit, TaskQueue& ticks,
               int inputFd);

}  // namespace sky
