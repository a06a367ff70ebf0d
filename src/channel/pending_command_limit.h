#pragma once
// How far the input thread may read ahead of the capture queue: at most
// `limit` commands posted and not yet carried out.
//
//   PendingCommandLimit pending(128);
//   if (!pending.acquire(STDIN_FILENO)) return exit(0);  // the input ended while it waited
//   queue.post([&] { apply(command); pending.release(); });
//
// A capture queue held up in a write to a host that has stopped reading
// carries out no command. Without a limit every line such a host goes on
// writing would wait here, without end. With every place taken the input
// thread reads nothing more: the host's writes block once the pipe between us
// is full, and every command it sent is still carried out, in order, as sent.
//
// While it waits, acquire() watches the input for its end: a host that closes
// it ends the run at once, as it would while the thread reads. acquire() is
// for one thread; release() may come from any.

#include <cstddef>

#include "runtime/mutex.h"

namespace sky {

class PendingCommandLimit {
 public:
  explicit PendingCommandLimit(size_t limit);
  ~PendingCommandLimit();
  PendingCommandLimit(const PendingCommandLimit&) = delete;
  PendingCommandLimit& operator=(const PendingCommandLimit&) = delete;

  // Takes a place, waiting while none is free. False, with no place taken,
  // when `input` hangs up or fails first (its writer is gone: what it still
  // holds would only have been posted for an exit that does not wait for it).
  bool acquire(int input) EXCLUDES(mutex_);
  // Gives back a place taken by acquire().
  void release() EXCLUDES(mutex_);

 private:
  const size_t limit_;
  // Signalled by release() while acquire() waits; -1 when none could be made,
  // and acquire() then looks again every few milliseconds.
  const int wake_;
  Mutex mutex_;
  size_t taken_ GUARDED_BY(mutex_) = 0;
  bool waiting_ GUARDED_BY(mutex_) = false;
};

}  // namespace sky
