#pragma once
// A TaskQueue with one thread of its own, running an Asio io_context.
//
//   sky::SerialQueue queue("capture");
//   queue.post([] { ... });                     // runs on queue's thread
//
// The thread lives as long as the queue; destruction stops it and drops the
// tasks not yet run (the product never destroys its queues).

#include <memory>
#include <string>

#include "runtime/task_queue.h"

namespace sky {

class SerialQueue final : public TaskQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;
  std::unique_ptr<RepeatingTimer> startRepeating(Duration first, Duration period,
                                                 Task task) override;
  bool isCurrent() const override;

  const std::string& label() const { return label_; }

 private:
  struct Core;
  std::string label_;
  std::unique_ptr<Core> core_;
};

}  // namespace sky
