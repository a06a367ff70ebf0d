/*
 * Walks the stream byte by byte and keeps its scan state in members, so a start code or NAL header
 * may be split between chunks. Each start code leads through the header byte, and for a slice one
 * byte more, to onNalStart, which decides whether the open frame ends there.
 */
#include "compare/annexb_frame_splitter.h"

namespace sky::compare {
namespace {

constexpr uint8_t kNonIdrSlice = 1;
constexpr uint8_t kIdrSlice = 5;

bool isSlice(uint8_t type) { return type == kNonIdrSlice || type == kIdrSlice; }

// SEI, SPS, PPS and the access unit delimiter come before the slices of
// their picture, never after them.
bool opensPicture(uint8_t type) { return type >= 6 && type <= 9; }

}  // namespace

void AnnexBFrameSplitter::feed(std::span<const uint8_t> chunk, uint64_t nowNs) {
  if (chunk.empty()) return;
  // Recorded before the walk, since a frame closed in the loop may end in this chunk. With offset_
  // at 100, 50 bytes give an end of 150.
  chunks_.push_back({offset_ + chunk.size(), nowNs});
  for (const uint8_t b : chunk) {
    const uint64_t at = offset_++;
    if (state_ == State::kHeader) {
      nalType_ = b & 0x1f;
      if (isSlice(nalType_)) {
        state_ = State::kSliceStart;
      } else {
        onNalStart(nalType_, false);
        state_ = State::kScan;
      }
    } else if (state_ == State::kSliceStart) {
      // first_mb_in_slice is the slice header's first field, ue(v): 0 is the
      // single bit 1.
      onNalStart(nalType_, (b & 0x80) != 0);
      state_ = State::kScan;
    } else if (b == 1 && zeros_ >= 2) {
      // For 00 00 00 01 at offsets 10 to 13, `at` is 13 and zeros_ is 3, giving 10.
      startCode_ = at - zeros_;
      // Saved now because a slice is judged one byte after its header, when lastNonZero_ already
      // points at that header.
      endBefore_ = lastNonZero_;
      hasBefore_ = anyNonZero_;
      state_ = State::kHeader;
      zeros_ = 0;
      // Skips the update below, so the start code's 1 never counts as a frame's last byte.
      continue;
    }
    if (b == 0) {
      ++zeros_;
    } else {
      zeros_ = 0;
      lastNonZero_ = at;
      anyNonZero_ = true;
    }
  }
}

void AnnexBFrameSplitter::finish() {
  // Trailing zeros are left out, and parameter sets with no slice after them make no frame.
  if (open_ && currentHasSlice_) closeFrame(lastNonZero_);
  open_ = false;
}

void AnnexBFrameSplitter::onNalStart(uint8_t type, bool firstSliceOfPicture) {
  const bool slice = isSlice(type);
  const bool startsPicture = slice ? firstSliceOfPicture : opensPicture(type);
  // SPS, PPS and the slice after them stay together, as no slice is held yet when they arrive.
  // Closing must precede the opening below, which drops chunks that arrivalOf may still need.
  if (open_ && currentHasSlice_ && startsPicture && hasBefore_) closeFrame(endBefore_);
  if (!open_) {
    open_ = true;
    current_ = ArrivedFrame{.offset = startCode_};
    currentHasSlice_ = false;
    while (!chunks_.empty() && chunks_.front().end <= startCode_) chunks_.pop_front();
  }
  if (slice) {
    currentHasSlice_ = true;
    current_.key = current_.key || type == kIdrSlice;
  }
}

void AnnexBFrameSplitter::closeFrame(uint64_t lastByte) {
  // Both ends are inclusive: offset 10 to last byte 49 is 40 bytes.
  current_.bytes = lastByte - current_.offset + 1;
  current_.arrivalNs = arrivalOf(lastByte);
  frames_.push_back(current_);
  open_ = false;
}

uint64_t AnnexBFrameSplitter::arrivalOf(uint64_t byteOffset) const {
  // Ends ascend, so the first one past the byte is its chunk: with ends 100 and 150, byte 100
  // belongs to the second.
  for (const Chunk& c : chunks_) {
    if (c.end > byteOffset) return c.timeNs;
  }
  return chunks_.empty() ? 0 : chunks_.back().timeNs;
}

}  // namespace sky::compare
