#include "platform/x11/selection_transfer.h"

#include <cstring>
#include <limits>

namespace sky {

SelectionTransfer::Step SelectionTransfer::onSlice(const PropertySlice& slice) {
  switch (state_) {
    case State::kEnded:
      return {Next::kRefused, {}};
    case State::kAnswer:
      if (slice.type == 0) return end(Next::kRefused);
      if (slice.type == incr_) {
        // The header is one number, read whole (and so deleted) at once.
        if (offset_ != 0 || slice.bytesAfter != 0) return end(Next::kRefused);
        if (slice.format == 32 && slice.value.size() >= 4) {
          uint32_t lowerBound = 0;
          std::memcpy(&lowerBound, slice.value.data(), sizeof lowerBound);
          if (lowerBound > largest_) return end(Next::kTooLarge);
          expectedSize_ = lowerBound;
        }
        state_ = State::kPiece;
        incremental_ = true;
        return {Next::kAwaitPiece, {}};
      }
      if (offset_ == 0) {
        expectedSize_ = slice.value.size() + size_t{slice.bytesAfter};
        if (*expectedSize_ > largest_) return end(Next::kTooLarge);
      }
      return takeData(slice);
    case State::kPiece:
      // At the start of a piece, a property that is not there is the notice
      // of an earlier change; in the middle, the piece went away unread.
      if (slice.type == 0) return offset_ == 0 ? Step{Next::kAwaitPiece, {}} : end(Next::kRefused);
      if (slice.type == incr_) return end(Next::kRefused);
      if (offset_ == 0 && slice.value.empty() && slice.bytesAfter == 0) {
        if (type_ == 0) {
          type_ = slice.type;
          format_ = slice.format;
        }
        state_ = State::kEnded;
        return {Next::kDone, {}};
      }
      return takeData(slice);
  }
  return end(Next::kRefused);
}

SelectionTransfer::Step SelectionTransfer::takeData(const PropertySlice& slice) {
  if (type_ == 0) {
    type_ = slice.type;
    format_ = slice.format;
  }
  const size_t size = slice.value.size();
  // A slice short of the end is whole 32-bit units; anything else could not
  // move the offset on.
  if (slice.bytesAfter != 0 &&
      (size == 0 || size % 4 != 0 || size / 4 > std::numeric_limits<uint32_t>::max() - offset_))
    return end(Next::kRefused);
  if (size > largest_ - received_) return end(Next::kTooLarge);
  received_ += size;
  if (slice.bytesAfter == 0) {
    offset_ = 0;
    if (state_ == State::kAnswer) {
      state_ = State::kEnded;
      return {Next::kDone, slice.value};
    }
    return {Next::kAwaitPiece, slice.value};
  }
  offset_ += static_cast<uint32_t>(size / 4);
  return {Next::kReadMore, slice.value};
}

}  // namespace sky
