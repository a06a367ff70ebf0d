#include "runtime/exit_deadline.h"

#include <system_error>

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
  try {
    thread_ = std::thread([this, due, code] {
      {
        std::unique_lock lock(mutex_);
        if (cancelled_.wait_until(lock, due, [this] { return stopped_; })) return;
      }
      exit_(code);
    });
  } catch (const std::system_error&) {
    // No thread to wait on: the end comes now, which is within the bound.
    exit_(code);
  }
}

}  // namespace sky
