/*
 * Runs queued work by hand: posted tasks wait in a first-in, first-out queue, delayed tasks and
 * timer ticks in an unsorted list that is searched for the earliest entry. Both delayed kinds go
 * through schedule, where a zero period marks a task that runs once. A timer handle shares a
 * cancelled flag with its entry, so cancelling only sets the flag and advanceBy erases the entry
 * on its next pass.
 */
#include "fakes/manual_task_queue.h"

#include <algorithm>

namespace sky::test {
namespace {

class ManualTimer final : public RepeatingTimer {
 public:
  explicit ManualTimer(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
  // Dropping the handle ends the timer, so the caller must keep it for as long as it wants ticks.
  ~ManualTimer() override { cancel(); }
  void cancel() override { *cancelled_ = true; }

 private:
  std::shared_ptr<bool> cancelled_;
};

}  // namespace

void ManualTaskQueue::post(Task task) { posted_.push_back(std::move(task)); }

void ManualTaskQueue::postAfter(Duration delay, Task task) {
  schedule(clock_.nowNs() + static_cast<uint64_t>(delay.count()), Duration::zero(),
           std::make_shared<bool>(false), std::move(task));
}

std::unique_ptr<RepeatingTimer> ManualTaskQueue::startRepeating(Duration first, Duration period,
                                                                Task task) {
  auto cancelled = std::make_shared<bool>(false);
  schedule(clock_.nowNs() + static_cast<uint64_t>(first.count()), period, cancelled,
           std::move(task));
  return std::make_unique<ManualTimer>(std::move(cancelled));
}

void ManualTaskQueue::schedule(uint64_t due, Duration period, std::shared_ptr<bool> cancelled,
                               Task task) {
  timed_.push_back(Timed{due, nextOrder_++, period, std::move(cancelled), std::move(task)});
}

size_t ManualTaskQueue::activeTimerCount() const {
  return static_cast<size_t>(std::count_if(timed_.begin(), timed_.end(), [](const Timed& t) {
    return t.period > Duration::zero() && !*t.cancelled;
  }));
}

void ManualTaskQueue::runTask(const Task& task) {
  // Saved and restored rather than cleared, so that a task that drives this queue, or an enclosing
  // Scope, still counts as current afterwards.
  const bool outer = running_;
  running_ = true;
  task();
  running_ = outer;
}

size_t ManualTaskQueue::runUntilIdle() {
  size_t ran = 0;
  while (!posted_.empty()) {
    Task task = std::move(posted_.front());
    posted_.pop_front();
    runTask(task);
    ++ran;
  }
  return ran;
}

void ManualTaskQueue::advanceBy(Duration by) {
  const uint64_t end = clock_.nowNs() + static_cast<uint64_t>(by.count());
  // Runs before any time passes, so delays set by these tasks count from the present time.
  runUntilIdle();
  for (;;) {
    std::erase_if(timed_, [](const Timed& t) { return *t.cancelled; });
    auto next = std::min_element(timed_.begin(), timed_.end(), [](const Timed& a, const Timed& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // With a first tick at 200 ms and a period of 100 ms, advancing by 250 ms from 0 runs the tick
    // at 200, leaves the one at 300 and ends the clock at 250.
    if (next == timed_.end() || next->due > end) break;
    // Moved out and erased first, because the task may schedule more and so invalidate iterators
    // into timed_.
    Timed fired = std::move(*next);
    timed_.erase(next);
    // Time never goes back, even when another manual queue on the same clock
    // has moved it past this due time.
    if (fired.due > clock_.nowNs()) clock_.set(fired.due);
    if (fired.period > Duration::zero()) {
      // Re-armed before it runs, so that a cancel from inside the tick holds.
      schedule(fired.due + static_cast<uint64_t>(fired.period.count()), fired.period,
               fired.cancelled, fired.task);
    }
    runTask(fired.task);
    runUntilIdle();
  }
  if (end > clock_.nowNs()) clock_.set(end);
}

}  // namespace sky::test
