#pragma once
// An exit that happens after a delay, from a thread of its own, whatever the
// rest of the process is doing.
//
//   ExitDeadline deadline(realExit());
//   deadline.arm(1s, 0);      // the process ends with code 0 about 1 s from now
//
// The thread waits on nothing but the clock: no queue, no lock that a blocked
// writer could hold. Only the first arm() counts. Destroying an armed deadline
// before it passes cancels it (tests do; the product never destroys one).

#include <chrono>
#include <condition_variable>
#include <thread>

#include "runtime/mutex.h"
#include "runtime/process_exit.h"

namespace sky {

class ExitDeadline {
 public:
  explicit ExitDeadline(ExitFn exit) : exit_(std::move(exit)) {}
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

  // Any thread. Calls exit(code) once `delay` has passed; later calls do
  // nothing. A process that cannot start the thread that waits ends at once.
  void arm(std::chrono::nanoseconds delay, int code) EXCLUDES(mutex_);

 private:
  const ExitFn exit_;
  Mutex mutex_;
  std::condition_variable cancelled_;
  bool armed_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);  // set once, by the first arm()
};

}  // namespace sky
