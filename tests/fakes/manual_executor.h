#pragma once
// An Executor that the test runs by hand against a FakeClock.
//
//   ManualExecutor tasks(clock);
//   tasks.runUntilIdle();          // the posted tasks (a start task, a stop task)
//   tasks.advanceBy(1s);           // delayed ones, in time order
//
// Its tasks run one at a time on the driving thread. It shares the clock with
// other manual queues but not their schedules: advancing one runs none of the
// others' tasks.

#include "fakes/manual_task_queue.h"
#include "runtime/executor.h"

namespace sky::test {

class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(FakeClock& clock) : tasks_(clock) {}

  void post(Task task) override { tasks_.post(std::move(task)); }
  void postAfter(std::chrono::nanoseconds delay, Task task) override {
    tasks_.postAfter(delay, std::move(task));
  }

  size_t runUntilIdle() { return tasks_.runUntilIdle(); }
  void advanceBy(std::chrono::nanoseconds by) { tasks_.advanceBy(by); }
  size_t pendingCount() const { return tasks_.pendingCount(); }

 private:
  ManualTaskQueue tasks_;
};

}  // namespace sky::test
