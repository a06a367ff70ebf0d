/*
 * Gathers each picture's change, from damage or row hashes, in pending_ as frame pixels, then
 * brings a pooled buffer up to date with it. pending_ is emptied only when a frame goes out.
 */
#include "platform/yuv/frame_assembler.h"

#include <utility>

namespace sky {

FrameAssembler::FrameAssembler(Size frame, size_t poolDepth)
    : frame_(frame), pool_(frame.width, frame.height, poolDepth), owed_(pool_.count()) {}

void FrameAssembler::reserveFor(Size source) {
  converter_.reserveFor(source.width, source.height, frame_.width, frame_.height);
}

void FrameAssembler::rememberPicture(const SourceImage& previous) {
  if (Size{previous.width, previous.height} != source_ || hashes_.hasHashesFor(previous)) return;
  hashes_.compare(previous);
}

void FrameAssembler::restart() {
  owed_ = PoolSlotChanges(pool_.count());
  hashes_.forget();
  pending_ = ChangedArea::whole();
}

std::optional<AssembledFrame> FrameAssembler::assemble(const SourceImage& picture,
                                                       const std::optional<ChangedArea>& damage) {
  const Size size{picture.width, picture.height};
  if (size != source_) {
    restart();
    source_ = size;
  }
  ChangedArea change;
  if (damage) {
    // The kept hashes describe an older picture; comparing a later one with them would miss
    // changes reported here as damage.
    hashes_.forget();
    change = *damage;
  } else {
    change = hashes_.compare(picture);
  }
  // Added before a buffer is sought, so that the change survives the return below when the pool
  // has none free.
  pending_.add(letterboxChangedArea(change, size.width, size.height, frame_.width, frame_.height));
  if (pending_.empty()) return std::nullopt;
  PixelBufferRef frame = pool_.acquire();
  if (!frame) return std::nullopt;
  const ChangedArea write = owed_.write(*pool_.slotOf(*frame), pending_);
  converter_.convert(picture, *frame, write);
  return AssembledFrame{.buffer = std::move(frame), .changed = std::exchange(pending_, {})};
}

}  // namespace sky
