#pragma once
// The shared pool on which asynchronous tasks run (the capture start and stop
// tasks, the bounded exit after a stop).
//
//   sky::BackgroundExecutor::shared().post([] { ... });
//   sky::BackgroundExecutor::shared().postAfter(1s, [] { sky::exitProcess(0); });
//
// Tasks may run concurrently with each other; they are not ordered.

#include <chrono>
#include <memory>

#include "runtime/executor.h"

namespace sky {

class BackgroundExecutor final : public Executor {
 public:
  explicit BackgroundExecutor(unsigned threads);
  ~BackgroundExecutor() override;
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

  // The process-wide pool; made on first use and never destroyed.
  static BackgroundExecutor& shared();

  void post(Task task) override;
  void postAfter(std::chrono::nanoseconds delay, Task task) override;

 private:
  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace sky
