#pragma once
// Follows the cursor metadata of one PipeWire video node (a compositor's
// screen cast with the cursor as metadata); the pictures are given back
// unread.
//
//   auto cursor = PipeWireCursorStream::open(node);   // linked, or null
//   if (cursor->pointerPlacedAt() != 0) classify(*cursor->latest());
//
// Buffers arrive on the connection's loop thread; latest(), pointerPlacedAt()
// and ended() may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/pipewire/pipewire_connection.h"
#include "platform/pipewire/pipewire_cursor_rules.h"
#include "runtime/mutex.h"

struct pw_stream;
struct spa_hook;

namespace sky {

class PipeWireCursorStream {
 public:
  // Connects to `node` and waits (up to 5 s) for a format agreed with it, on
  // the remote `fd` a portal gave (taken over, also on failure), or with -1
  // on the session's default server. Null when that fails.
  static std::unique_ptr<PipeWireCursorStream> open(uint32_t node, int fd = -1);
  ~PipeWireCursorStream();
  PipeWireCursorStream(const PipeWireCursorStream&) = delete;
  PipeWireCursorStream& operator=(const PipeWireCursorStream&) = delete;

  // The last bitmap the compositor sent; no value before the first.
  std::optional<CursorBitmap> latest();
  // When a buffer last placed the pointer on this stream's picture, in
  // CLOCK_MONOTONIC nanoseconds; 0 before the first.
  uint64_t pointerPlacedAt() const { return pointerPlacedAt_.load(); }
  // True once the node, the stream or the server has gone.
  bool ended() const { return ended_.load(); }

  struct Loop;  // the stream's callbacks
  explicit PipeWireCursorStream(uint32_t node);

 private:
  friend struct Loop;
  // Creates and connects the stream, then waits for the link.
  bool connectAndLink() REQUIRES(*connection_);

  const uint32_t node_;
  std::unique_ptr<PipeWireConnection> connection_;
  pw_stream* stream_ GUARDED_BY(*connection_) = nullptr;  // destroyed before connection_
  std::unique_ptr<spa_hook> listener_;
  bool linked_ GUARDED_BY(*connection_) = false;
  std::atomic<bool> ended_{false};
  std::atomic<uint64_t> pointerPlacedAt_{0};
  Mutex mutex_;
  std::optional<CursorBitmap> latest_ GUARDED_BY(mutex_);
};

}  // namespace sky
