#pragma once
// A connection to a PipeWire server, run by a thread loop of its own.
//
//   auto c = PipeWireConnection::open(-1, {.onLost = ..., .onGlobalRemoved = ...});
//   PipeWireLoopLock lock(*c);
//   pw_stream* s = pw_stream_new(c->core(), "screen", props);
//
// Every pw_ call on its objects runs with the loop locked, or on the loop's
// thread (where every PipeWire callback runs, with the lock held). For clang's
// thread-safety analysis the connection is that lock: state it guards is
// GUARDED_BY(*connection_), PipeWireLoopLock acquires it, and a callback says
// that PipeWire holds it with assertLoopHeld() before it touches such state. The
// callbacks given at open() run on the loop's thread: onLost once, when the
// server goes away or fails the connection; onGlobalRemoved for each object
// the server removes (a stream's node among them). Destruction stops the
// thread first, so no callback runs after it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/thread_annotations.h"

struct pw_thread_loop;
struct pw_core;

namespace sky {

struct PipeWireConnectionEvents {
  std::function<void(std::string reason)> onLost;
  std::function<void(uint32_t id)> onGlobalRemoved;
};

class CAPABILITY("PipeWire loop") PipeWireConnection {
 public:
  // `fd` is a descriptor of a remote given by a portal (taken over, also on
  // failure), or -1 for the session's default server. Null when the server
  // cannot be reached.
  static std::unique_ptr<PipeWireConnection> open(int fd, PipeWireConnectionEvents events);
  ~PipeWireConnection();
  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  pw_thread_loop* loop() const;
  pw_core* core() const;
  // In a PipeWire callback: the loop's lock is held (PipeWire takes it
  // around every callback, and a pw_ call made with it held may call back
  // on the calling thread). Checks nothing at run time.
  void assertLoopHeld() const ASSERT_CAPABILITY(this) {}

  struct State;
  // For open() only.
  explicit PipeWireConnection(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Holds the loop's lock for a scope (it is recursive).
class SCOPED_CAPABILITY PipeWireLoopLock {
 public:
  explicit PipeWireLoopLock(const PipeWireConnection& connection) ACQUIRE(connection);
  ~PipeWireLoopLock() RELEASE();
  PipeWireLoopLock(const PipeWireLoopLock&) = delete;
  PipeWireLoopLock& operator=(const PipeWireLoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace sky
