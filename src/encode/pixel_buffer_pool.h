#pragma once
// A fixed set of NV12 pixel buffers, handed out one reference at a time.
//
//   PixelBufferPool pool(1280, 720, 5);
//   if (PixelBufferRef frame = pool.acquire()) { fill(*frame); deliver(frame); }
//   // else every buffer is held: drop this frame
//
// A buffer goes back to the pool when its last reference goes away, on any
// thread. A buffer still held (as the session's latest frame, or by the
// encoder) is never handed out again, so nothing a reader sees is overwritten.
// The buffers' memory lives as long as the pool or any buffer, whichever is
// longer. acquire() and the release may run on different threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/pixel_buffer.h"

namespace sky {

class PixelBufferPool {
 public:
  // `width` and `height` even and at least 2; `count` at least 1. Every buffer
  // starts black (Y 0, Cb and Cr 128). Its memory is touched when it is first
  // handed out, not before: a pool deeper than what is ever in flight costs
  // address space, not resident memory.
  PixelBufferPool(int32_t width, int32_t height, size_t count);
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  // A buffer no one holds, or null when every one is held.
  PixelBufferRef acquire();

  // Which of the pool's buffers this is (0 to count - 1), so that a producer can
  // keep per-buffer state beside it; no value for a buffer of another pool.
  std::optional<size_t> slotOf(const PixelBuffer& buffer) const;

  size_t count() const;
  size_t freeCount() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace sky
