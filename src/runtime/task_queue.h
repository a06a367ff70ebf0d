#pragma once
// A serial queue of tasks: what the capture session runs on.
//
//   queue.post([&] { onSample(s); });
//   auto timer = queue.startRepeating(200ms, 100ms, [&] { idleTick(); });
//   timer->cancel();
//
// Tasks run one at a time, in the order posted. SerialQueue runs them on a
// thread of its own; tests use a manual queue driven by a fake clock.

#include <chrono>
#include <functional>
#include <memory>

#include "runtime/thread_annotations.h"

namespace sky {

class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
  // After cancel() returns on the queue's thread, the task does not run again.
  // From another thread, a tick already under way may still finish.
  virtual void cancel() = 0;
};

// A capability for clang's thread-safety analysis: state that lives on a
// queue is GUARDED_BY it, and assertCurrent() is how a task proves it runs there.
class CAPABILITY("queue") TaskQueue {
 public:
  using Task = std::function<void()>;
  using Duration = std::chrono::nanoseconds;

  virtual ~TaskQueue() = default;
  virtual void post(Task task) = 0;
  virtual void postAfter(Duration delay, Task task) = 0;
  // First run after `first`, then every `period`, with no leeway, until cancelled.
  virtual std::unique_ptr<RepeatingTimer> startRepeating(Duration first, Duration period,
                                                         Task task) = 0;
  // True when the caller is running a task of this queue.
  virtual bool isCurrent() const = 0;

  // Aborts with a message unless the caller runs a task of this queue; on in
  // every build, release included.
  void assertCurrent() const ASSERT_CAPABILITY(this);
};

}  // namespace sky
