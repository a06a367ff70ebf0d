#pragma once
// Where the capture session runs its asynchronous tasks (the start and stop
// tasks) and its delayed ones (the bounded exit after a stop).
//
//   executor.post([&] { startStream(); });
//   executor.postAfter(1s, [exit] { exit(0); });
//
// Tasks may run concurrently with each other and with the capture queue.

#include <chrono>
#include <functional>

#include "runtime/background_executor.h"

namespace sky {

class AsyncExecutor {
 public:
  using Task = std::function<void()>;
  virtual ~AsyncExecutor() = default;
  virtual void post(Task task) = 0;
  virtual void postAfter(std::chrono::nanoseconds delay, Task task) = 0;
};

// The product's: the shared background pool.
class BackgroundAsyncExecutor final : public AsyncExecutor {
 public:
  explicit BackgroundAsyncExecutor(BackgroundExecutor& pool) : pool_(pool) {}
  void post(Task task) override { pool_.post(std::move(task)); }
  void postAfter(std::chrono::nanoseconds delay, Task task) override {
    pool_.postAfter(delay, std::move(task));
  }

 private:
  BackgroundExecutor& pool_;
};

}  // namespace sky
