// Compiled, not run: with SKY_UNGUARDED defined, each function below touches
// guarded state without its queue or lock, and the clang tree must refuse it.
#include "runtime/mutex.h"
#include "runtime/task_queue.h"

namespace sky {

class OnQueue {
 public:
  explicit OnQueue(TaskQueue& queue) : queue_(queue) {}
  void tick() {
#ifndef SKY_UNGUARDED
    queue_.assertCurrent();
#endif
    ++ticks_;
  }

 private:
  TaskQueue& queue_;
  int ticks_ GUARDED_BY(queue_) = 0;
};

class UnderLock {
 public:
  void add() {
#ifndef SKY_UNGUARDED
    MutexLock lock(mutex_);
#endif
    ++count_;
  }

 private:
  Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};

}  // namespace sky
