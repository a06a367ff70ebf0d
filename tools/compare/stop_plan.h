#pragma once
// How a capturer is stopped once its window has been measured: steps, each an
// action and how long to wait after it for the capturer to end. Each one's
// own polite way comes first (FFmpeg "q" on its input, gst-launch an
// interrupt that it turns into end-of-stream, our helper Q); one that is slow
// to stop is escalated to SIGTERM and at last SIGKILL. A slow stop is
// reported beside the measurement, never in place of it: the window is over
// before the stop begins.
//
//   const StopPlan plan = ffmpegStopPlan();
//   Escalation e = escalateStop(plan, act, endedWithin);
//   std::string how = escalationName(plan, e);   // "quit", "kill", ...

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace sky::compare {

enum class StopAction { kQuitCommand, kCloseInput, kInterrupt, kTerminate, kKill };

struct StopStep {
  StopAction action;
  std::chrono::milliseconds patience;
};
using StopPlan = std::vector<StopStep>;

// "quit", "close-input", "interrupt", "terminate", "kill".
const char* stopActionName(StopAction action);

// "q" 10 s, SIGINT 10 s, SIGTERM 5 s, SIGKILL 5 s.
StopPlan ffmpegStopPlan();
// SIGINT (end-of-stream with gst-launch -e) 15 s, SIGTERM 5 s, SIGKILL 5 s.
StopPlan gstreamerStopPlan();
// Q 10 s, the end of its input 5 s, SIGTERM 5 s, SIGKILL 5 s.
StopPlan helperStopPlan();

struct Escalation {
  size_t steps = 0;    // actions taken; 0 when it had ended by itself
  bool ended = false;  // false: it outlived every step
};

// Runs the plan in order: a step's action, then up to its patience for the
// capturer to end; nothing once it has ended.
Escalation escalateStop(const StopPlan& plan, const std::function<void(StopAction)>& act,
                        const std::function<bool(std::chrono::milliseconds)>& endedWithin);

// How it ended: "itself", the last action's name, or "outlived-kill".
const char* escalationName(const StopPlan& plan, const Escalation& e);

}  // namespace sky::compare
