#pragma once
// Where asynchronous tasks run: the capture start and stop tasks, and the
// bounded exit after a stop.
//
//   executor.post([&] { startStream(); });
//   executor.postAfter(1s, [exit] { exit(0); });
//
// Tasks may run concurrently with each other and with every serial queue; they
// are not ordered. BackgroundExecutor is the product's; tests run a manual one.

#include <chrono>
#include <functional>

namespace sky {

class Executor {
 public:
  using Task = std::function<void()>;
  virtual ~Executor() = default;
  virtual void post(Task task) = 0;
  virtual void postAfter(std::chrono::nanoseconds delay, Task task) = 0;
};

}  // namespace sky
