/*
 * Tracks the SPS, PPS and slices of the encoder's access units, so that skip() can write a repeat
 * of the last picture and pass() can shift the frame_num of the slices that follow it. pass() sets
 * the syntax, the sequence flag and the last reference number that skip() depends on; skip()
 * raises the offset that the next pass() adds. Both build their output in one shared buffer.
 */
#include "platform/x264/h264_skip_splicer.h"

#include "platform/x264/h264_bits.h"
#include "platform/x264/h264_skip_picture.h"
#include "platform/x264/h264_slice_renumbering.h"

namespace sky {
namespace {

constexpr int kSps = 7;
constexpr int kPps = 8;
constexpr int kSlice = 1;
constexpr int kIdrSlice = 5;

// The NAL units of an access unit, without their start codes. Escaped bytes
// never hold 00 00 01, so every one of them starts a unit.
std::vector<std::span<const uint8_t>> units(std::span<const uint8_t> au) {
  std::vector<std::span<const uint8_t>> found;
  size_t begin = 0;
  bool open = false;
  for (size_t i = 0; i + 2 < au.size(); ++i) {
    if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
    if (open) {
      // The match is on the last two zeros of 00 00 00 01, so the code's first zero still lies
      // before i and has to be trimmed off the unit.
      size_t end = i;
      while (end > begin && au[end - 1] == 0) --end;  // the start code's leading zeros
      found.push_back(au.subspan(begin, end - begin));
    }
    begin = i + 3;
    open = true;
    i += 2;
  }
  if (open && begin < au.size()) found.push_back(au.subspan(begin));
  return found;
}

std::vector<uint8_t> rbspOf(std::span<const uint8_t> nal) { return unescaped(nal.subspan(1)); }

bool isSlice(std::span<const uint8_t> nal) {
  const int type = nal.empty() ? 0 : nal[0] & 0x1f;
  return type == kSlice || type == kIdrSlice;
}

}  // namespace

std::span<const uint8_t> SkipPictureSplicer::pass(std::span<const uint8_t> accessUnit) {
  const std::vector<std::span<const uint8_t>> nals = units(accessUnit);
  std::vector<uint8_t> sps;
  bool renumber = false;
  std::optional<uint32_t> pictureFrameNum;
  bool reference = false;
  for (const auto nal : nals) {
    if (nal.empty()) continue;
    const int type = nal[0] & 0x1f;
    if (type == kSps) {
      sps = rbspOf(nal);
      // A new SPS voids the old syntax and numbering: skipping waits for a PPS that reads well and
      // then for an IDR.
      syntax_.reset();
      inSequence_ = false;
    } else if (type == kPps) {
      syntax_ = readStreamSyntax(sps, rbspOf(nal));
    }
    if (!syntax_ || !isSlice(nal)) continue;
    const std::optional<SliceStart> start = readSliceStart(nal, syntax_->log2MaxFrameNum);
    if (!start) {
      inSequence_ = false;  // its numbering is unknown: no skip until the next IDR
      continue;
    }
    if (start->idr) {
      inSequence_ = true;
      offset_ = 0;
    }
    // With log2MaxFrameNum 4 the mask is 15, so frame_num 14 at offset 3 goes out as 17 & 15 = 1.
    pictureFrameNum = (start->frameNum + offset_) & frameNumMask();
    reference = start->reference;
    renumber = renumber || offset_ != 0;
  }
  // A non-reference picture leaves the number alone, since the next skip counts from the last
  // reference.
  if (reference && pictureFrameNum) lastReferenceFrameNum_ = *pictureFrameNum;
  if (!renumber) return accessUnit;

  buffer_.clear();
  for (const auto nal : nals) {
    // A slice that cannot be read falls through and is copied unchanged, in its place.
    if (isSlice(nal) &&
        appendRenumbered(nal, syntax_->log2MaxFrameNum, *pictureFrameNum, buffer_)) {
      continue;
    }
    appendStartCode(buffer_);
    buffer_.insert(buffer_.end(), nal.begin(), nal.end());
  }
  return buffer_;
}

std::span<const uint8_t> SkipPictureSplicer::skip() {
  buffer_.clear();
  if (!canSkip()) return {};
  const uint32_t frameNum = (lastReferenceFrameNum_ + 1) & frameNumMask();
  appendSkipPicture(*syntax_, frameNum, syntax_->picInitQp, buffer_);
  lastReferenceFrameNum_ = frameNum;
  // If the last reference was 7 at offset 0, the skip takes 8 and the encoder's own 8 then goes
  // out as 9.
  offset_ = (offset_ + 1) & frameNumMask();
  return buffer_;
}

}  // namespace sky
