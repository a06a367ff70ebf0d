#pragma once
// Turns a screen source's pictures into NV12 frames from a fixed pool, writing
// into each buffer only what it lacks of the newest picture. Both screen
// backends feed it: each picture with what the source knows of its change
// (damage rectangles), or nothing, and then row hashes tell.
//
//   FrameAssembler assembler({1280, 720}, 4);
//   if (!assembler.hasFreeBuffer()) ...;                      // drop before grabbing
//   auto frame = assembler.assemble(picture, damage);         // damage: optional
//   if (frame) deliver(ScreenFrame{.buffer = frame->buffer, .changed = frame->changed});
//
// A picture that differs from the one before in nothing gives no frame, nor
// does one for which every buffer is held; the change of a picture that gave
// no frame is carried into the next frame's. The first picture, one of another
// size and the first after restart() give a frame changed whole.
//
// Row hashes are kept only while pictures come without damage: a picture
// with damage costs no hashing. The first picture without damage after one
// with is whole, unless the source shows the picture before it again first
// (rememberPicture: X11's mirror before a fallback grab). Lives on the
// producer's thread; the buffers go back to the pool from any thread.

#include <cstddef>
#include <optional>

#include "base/changed_area.h"
#include "base/geometry.h"
#include "base/pixel_buffer.h"
#include "encode/pixel_buffer_pool.h"
#include "platform/yuv/letterbox_converter.h"
#include "platform/yuv/pool_slot_changes.h"
#include "platform/yuv/row_hashes.h"

namespace sky {

struct AssembledFrame {
  PixelBufferRef buffer;  // never null
  // Where, in frame pixels, it may differ from the frame assembled before it.
  ChangedArea changed;
};

class FrameAssembler {
 public:
  // `frame`: even, at least 2x2; `poolDepth` at least 1.
  FrameAssembler(Size frame, size_t poolDepth);

  // Takes the converter's scratch for a source of this size now (may throw
  // std::bad_alloc), so that a shortage shows before the first frame.
  void reserveFor(Size source);
  // Whether a picture given now could become a frame: a producer that grabs
  // on demand need not grab when not.
  bool hasFreeBuffer() const { return pool_.freeCount() > 0; }

  // `picture` differs from the one given before in `damage` (its pixels), or,
  // with no value, wherever its row hashes say.
  std::optional<AssembledFrame> assemble(const SourceImage& picture,
                                         const std::optional<ChangedArea>& damage);
  // `previous` is the picture given last: its row hashes, unless they are
  // kept already, so that the next picture without damage is compared with it.
  void rememberPicture(const SourceImage& previous);
  // The source's pixels may all have changed in a way damage does not say
  // (another format): the next frame is whole, and every buffer written whole.
  void restart();

 private:
  const Size frame_;
  PixelBufferPool pool_;
  LetterboxConverter converter_;
  PoolSlotChanges owed_;
  RowHashes hashes_;
  Size source_;
  // Frame pixels changed since the last frame assembled.
  ChangedArea pending_ = ChangedArea::whole();
};

}  // namespace sky
