/*
 * Each slot collects the changes written to other slots, and hands over that debt when its turn
 * comes.
 */
#include "platform/yuv/pool_slot_changes.h"

#include <utility>

namespace sky {

ChangedArea PoolSlotChanges::write(size_t slot, const ChangedArea& change) {
  ChangedArea write = std::exchange(owed_.at(slot), ChangedArea());
  write.add(change);
  for (size_t i = 0; i < owed_.size(); ++i) {
    if (i != slot) owed_[i].add(change);
  }
  return write;
}

}  // namespace sky
