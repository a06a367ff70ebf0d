#pragma once
// A connection to a PipeWire server, run by a thread loop of its own.
//
//   auto c = PipeWireConnection::open(-1, {.onLost = ..., .onGlobalRemoved = ...});
//   PipeWireLoopLock lock(*c);
//   pw_stream* s = pw_stream_new(c->core(), "screen", props);
//
// Every pw_ call on its objects runs with the loop locked, or on the loop's
// thread (where every PipeWire callback runs, with the lock held). The
// callbacks given at open() run on the loop's thread: onLost once, when the
// server goes away or fails the connection; onGlobalRemoved for each object
// the server removes (a stream's node among them). Destruction stops the
// thread first, so no callback runs after it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct pw_thread_loop;
struct pw_core;

namespace sky {

struct PipeWireConnectionEvents {
  std::function<void(std::string reason)> onLost;
  std::function<void(uint32_t id)> onGlobalRemoved;
};

class PipeWireConnection {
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

  struct State;
  // For open() only.
  explicit PipeWireConnection(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Holds the loop's lock for a scope (it is recursive).
class PipeWireLoopLock {
 public:
  explicit PipeWireLoopLock(const PipeWireConnection& connection);
  ~PipeWireLoopLock();
  PipeWireLoopLock(const PipeWireLoopLock&) = delete;
  PipeWireLoopLock& operator=(const PipeWireLoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace sky
