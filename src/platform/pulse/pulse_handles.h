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

// Holds the main loop's lock for a scope.
class PulseLock {
 public:
  explicit PulseLock(pa_threaded_mainloop* m) : loop_(m) { pa_threaded_mainloop_lock(loop_); }
  ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace sky
