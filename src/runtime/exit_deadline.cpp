#include "runtime/exit_deadline.h"

namespace sky {

ExitDeadline::~ExitDeadline() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cancelled_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ExitDeadline::arm(std::chrono::nanoseconds delay, int code) {
  std::lock_guard lock(mutex_);
  if (armed_) return;
  armed_ = true;
  const auto due = std::chrono::steady_clock::now() + delay;
  thread_ = std::thread([this, due, code] {
    {
      std::unique_lock lock(mutex_);
      if (cancelled_.wait_until(lock, due, [this] { return stopped_; })) return;
    }
    exit_(code);
  });
}

}  // namespace sky
