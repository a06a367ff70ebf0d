#pragma once
// A TaskQueue that the test runs by hand, on its own thread, against a FakeClock.
//
//   FakeClock clock;
//   ManualTaskQueue queue(clock);
//   auto timer = queue.startRepeating(200ms, 100ms, [&] { ++ticks; });
//   queue.runUntilIdle();          // posted tasks only; time stands still
//   queue.advanceBy(250ms);        // moves the clock to each due time in turn
//
// Tasks of equal due time run in the order they were scheduled. isCurrent()
// is true while this queue runs a task. Not thread-safe: one thread drives it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "fakes/fake_clock.h"
#include "runtime/task_queue.h"

namespace sky::test {

class ManualTaskQueue final : public TaskQueue {
 public:
  explicit ManualTaskQueue(FakeClock& clock) : clock_(clock) {}

  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;
  std::unique_ptr<RepeatingTimer> startRepeating(Duration first, Duration period,
                                                 Task task) override;
  bool isCurrent() const override { return running_; }

  // While it lives, the driving thread counts as running a task of this queue:
  // for tests that call an object of the queue directly, as its tasks would.
  class [[nodiscard]] Scope {
   public:
    explicit Scope(ManualTaskQueue& queue) : queue_(queue), outer_(queue.running_) {
      queue_.running_ = true;
    }
    ~Scope() { queue_.running_ = outer_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ManualTaskQueue& queue_;
    bool outer_;
  };

  // Runs posted tasks, including those they post, until none is left; the
  // clock does not move. Returns how many ran.
  size_t runUntilIdle();
  // Runs what is posted now, then moves the clock forward through every
  // delayed task and timer tick due within `by`, in time order, setting the
  // clock to each due time and running posted tasks after each; the clock
  // ends at now + by.
  void advanceBy(Duration by);

  // Posted tasks not yet run (delayed ones and timers not counted).
  size_t pendingCount() const { return posted_.size(); }
  // Timers started and not cancelled.
  size_t activeTimerCount() const;

 private:
  struct Timed {
    uint64_t due;
    uint64_t order;
    Duration period;  // zero: runs once
    std::shared_ptr<bool> cancelled;
    Task task;
  };
  void runTask(const Task& task);
  void schedule(uint64_t due, Duration period, std::shared_ptr<bool> cancelled, Task task);

  FakeClock& clock_;
  std::deque<Task> posted_;
  std::vector<Timed> timed_;
  uint64_t nextOrder_ = 0;
  bool running_ = false;
};

}  // namespace sky::test
