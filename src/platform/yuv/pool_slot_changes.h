#pragma once
// What each buffer of a frame pool must have written to show the newest
// picture: the areas changed since that buffer was last written. A producer
// that fills pooled buffers in place converts only that, not the whole frame.
//
//   PoolSlotChanges owed(pool.count());      // every buffer owes all at first
//   ChangedArea write = owed.write(*pool.slotOf(*frame), frameChange);
//   converter.convert(image, *frame, write);
//
// A pure rule; lives with its producer, on the producer's thread.

#include <cstddef>
#include <vector>

#include "base/changed_area.h"

namespace sky {

class PoolSlotChanges {
 public:
  explicit PoolSlotChanges(size_t slots) : owed_(slots, ChangedArea::whole()) {}

  // `slot` is about to be written with a picture that differs from the
  // previously written one in `change`: what must be written into it. Every
  // other slot owes `change` from now on.
  ChangedArea write(size_t slot, const ChangedArea& change);

 private:
  std::vector<ChangedArea> owed_;
};

}  // namespace sky
