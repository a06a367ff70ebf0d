/*
 * Keeps the stop plans as plain data and walks them through two callbacks, one that acts and one
 * that waits, so nothing here touches a process itself. The walk returns how many steps it took,
 * and escalationName turns that count back into an action, so it must be given the same plan.
 */
#include "compare/stop_plan.h"

namespace sky::compare {

using namespace std::chrono_literals;

const char* stopActionName(StopAction action) {
  switch (action) {
    case StopAction::kQuitCommand:
      return "quit";
    case StopAction::kCloseInput:
      return "close-input";
    case StopAction::kInterrupt:
      return "interrupt";
    case StopAction::kTerminate:
      return "terminate";
    case StopAction::kKill:
      return "kill";
  }
  return "?";
}

StopPlan ffmpegStopPlan() {
  return {{StopAction::kQuitCommand, 10s},
          {StopAction::kInterrupt, 10s},
          {StopAction::kTerminate, 5s},
          {StopAction::kKill, 5s}};
}

StopPlan gstreamerStopPlan() {
  return {{StopAction::kInterrupt, 15s}, {StopAction::kTerminate, 5s}, {StopAction::kKill, 5s}};
}

StopPlan helperStopPlan() {
  return {{StopAction::kQuitCommand, 10s},
          {StopAction::kCloseInput, 5s},
          {StopAction::kTerminate, 5s},
          {StopAction::kKill, 5s}};
}

Escalation escalateStop(const StopPlan& plan, const std::function<void(StopAction)>& act,
                        const std::function<bool(std::chrono::milliseconds)>& endedWithin) {
  // A capturer that has ended by itself is sent nothing: its ids may be reused.
  if (endedWithin(0ms)) return {.steps = 0, .ended = true};
  for (size_t i = 0; i < plan.size(); ++i) {
    act(plan[i].action);
    // The count starts at 1: ending after the second ffmpeg step gives steps 2, which plan[1]
    // names "interrupt".
    if (endedWithin(plan[i].patience)) return {.steps = i + 1, .ended = true};
  }
  return {.steps = plan.size(), .ended = false};
}

const char* escalationName(const StopPlan& plan, const Escalation& e) {
  if (!e.ended) return "outlived-kill";
  // Zero has to be caught before the subtraction below, which would wrap around in size_t.
  if (e.steps == 0 || e.steps > plan.size()) return "itself";
  return stopActionName(plan[e.steps - 1].action);
}

}  // namespace sky::compare
