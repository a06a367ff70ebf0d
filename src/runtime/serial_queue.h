#pragma once
// A TaskQueue with one thread of its own, running an Asio io_context.
//
//   sky::SerialQueue queue("com.skylantern.capture");
//   queue.post([] { ... });                     // runs on queue's thread
//
// The thread is named after the queue, for debuggers and `top -H`; names
// longer than the kernel's 15 characters keep their end ("lantern.capture").
//
// The thread lives as long as the queue; destruction stops it and drops the
// tasks not yet run (the product never destroys its queues).

#include <memory>
#include <string_view>

#include "runtime/task_queue.h"

namespace sky {

class SerialQueue final : public TaskQueue {
 public:
  explicit SerialQueue(std::string_view threadName);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;
  std::unique_ptr<RepeatingTimer> startRepeating(Duration first, Duration period,
                                                 Task task) override;
  bool isCurrent() const override;

 private:
  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace sky
