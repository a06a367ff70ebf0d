#pragma once
// Owned PulseAudio objects.
//
//   PulseMainloop loop(pa_threaded_mainloop_new());
//   PulseContext context(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "name"));
//
// A context or stream must be released with its main loop stopped (or its
// lock held): the owner stops the loop first, then lets these go.

#include <pulse/pulseaudio.h>

#include <memory>

#include "runtime/thread_annotations.h"

namespace sky {

struct PulseMainloopFree {
  void operator()(pa_threaded_mainloop* m) const;  // stops it first
};
struct PulseContextUnref {
  void operator()(pa_context* c) const;  // disconnects first
};
struct PulseStreamUnref {
  void operator()(pa_stream* s) const;  // disconnects first
};
struct PulseOperationUnref {
  void operator()(pa_operation* o) const;
};

using PulseMainloop = std::unique_ptr<pa_threaded_mainloop, PulseMainloopFree>;
using PulseContext = std::unique_ptr<pa_context, PulseContextUnref>;
using PulseStream = std::unique_ptr<pa_stream, PulseStreamUnref>;
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationUnref>;

// The lock of a threaded main loop, as the thread-safety analysis sees it:
// what the loop's thread shares with its owner is GUARDED_BY it, and
// PulseLock takes it. It reads the loop from `loop` at each use, so it may be
// made before the loop is.
class CAPABILITY("mutex") PulseLoopLock {
 public:
  explicit PulseLoopLock(const PulseMainloop& loop) : loop_(loop) {}
  PulseLoopLock(const PulseLoopLock&) = delete;
  PulseLoopLock& operator=(const PulseLoopLock&) = delete;

  void lock() ACQUIRE() { pa_threaded_mainloop_lock(loop_.get()); }
  void unlock() RELEASE() { pa_threaded_mainloop_unlock(loop_.get()); }
  // In a callback of the loop: libpulse runs them on the loop's thread with
  // the lock held (or on the caller's, inside a call made with it held or
  // before the loop runs).
  void heldByLoop() const ASSERT_CAPABILITY(this) {}

 private:
  const PulseMainloop& loop_;
};

// Holds the main loop's lock for a scope.
class SCOPED_CAPABILITY PulseLock {
 public:
  explicit PulseLock(PulseLoopLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~PulseLock() RELEASE() { lock_.unlock(); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  PulseLoopLock& lock_;
};

}  // namespace sky
