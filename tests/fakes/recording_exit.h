#pragma once
// An ExitFn that records instead of ending the process.
//
//   RecordingExit exit;
//   Capturer capturer({..., .exit = exit.fn(), ...});
//   exit.first();                                  // the code the process would end with
//   exit.waitForFirst(5s);                         // threaded tests
//
// In the product the first end wins and later callers never return; here
// every call returns at once and is kept, in order.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/process_exit.h"

namespace sky::test {

class RecordingExit {
 public:
  // Runs inside each recorded call, after the code is kept (to look at what
  // else had happened by the time of the exit).
  using Observer = std::function<void(int code)>;

  ExitFn fn() {
    return [this](int code) {
      Observer observer;
      {
        MutexLock guard(lock_);
        codes_.push_back(code);
        observer = observer_;
      }
      changed_.notify_all();
      if (observer) observer(code);
    };
  }
  void onExit(Observer observer) {
    MutexLock guard(lock_);
    observer_ = std::move(observer);
  }

  std::vector<int> codes() const {
    MutexLock guard(lock_);
    return codes_;
  }
  std::optional<int> first() const {
    MutexLock guard(lock_);
    if (codes_.empty()) return std::nullopt;
    return codes_.front();
  }
  // Bounded wait for the first call; its code, or nothing on timeout.
  std::optional<int> waitForFirst(std::chrono::milliseconds bound) const {
    MutexLock guard(lock_);
    if (!guard.waitUntil(changed_, std::chrono::steady_clock::now() + bound,
                         [&]() REQUIRES(lock_) { return !codes_.empty(); })) {
      return std::nullopt;
    }
    return codes_.front();
  }

 private:
  mutable Mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<int> codes_ GUARDED_BY(lock_);
  Observer observer_ GUARDED_BY(lock_);
};

}  // namespace sky::test
