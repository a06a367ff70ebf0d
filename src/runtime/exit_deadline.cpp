#include "runtime/exit_deadline.h"

#include <system_error>

namespace sky {

ExitDeadline::~ExitDeadline() {
  std::thread waiter;
  {
    MutexLock lock(mutex_);
    stopped_ = true;
    waiter = std::move(thread_);
  }
  cancelled_.notify_all();
  if (waiter.joinable()) waiter.join();
}

void ExitDeadline::arm(std::chrono::nanoseconds delay, int code) {
  MutexLock lock(mutex_);
  if (armed_) return;
  armed_ = true;
  const auto due = std::chrono::steady_clock::now() + delay;
  try {
    thread_ = std::thread([this, due, code] {
      {
        MutexLock lock(mutex_);
        if (lock.waitUntil(cancelled_, due, [this]() REQUIRES(mutex_) { return stopped_; })) return;
      }
      exit_(code);
    });
  } catch (const std::system_error&) {
    // No thread to wait on: the end comes now, which is within the bound.
    exit_(code);
  }
}

}  // namespace sky
