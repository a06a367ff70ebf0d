#pragma once
// Joins all-skip P pictures of our own to an encoder's stream, so that a
// picture known to be the previous one costs no encoder run. Pure: bytes in,
// bytes out.
//
//   SkipPictureSplicer splicer;
//   send(splicer.pass(encoderAccessUnit));       // the encoder's frames, renumbered
//   if (splicer.canSkip()) send(splicer.skip());  // the previous picture again
//
// Each skip picture is a reference picture (h264_skip_picture.h), so the
// pictures after it count frame_num from it: the encoder's slices that
// follow get frame_num + the number of skip pictures since the IDR, modulo
// MaxFrameNum, and mean what they meant, since the one reference they use
// is the skip picture, pixel for pixel the picture the encoder refers to.
// An IDR starts the count again. Skipping needs the stream syntax of the
// last SPS and PPS passed to allow it (h264_stream_syntax.h).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/x264/h264_stream_syntax.h"

namespace sky {

class SkipPictureSplicer {
 public:
  // One access unit of the encoder: NAL units each after 00 00 00 01. The
  // view is of the same bytes, or of a renumbered copy in a buffer of this
  // object's, valid until the next call.
  std::span<const uint8_t> pass(std::span<const uint8_t> accessUnit);
  // An IDR of a stream that allows skipping has passed, and every slice since read.
  bool canSkip() const { return syntax_.has_value() && inSequence_; }
  // A skip picture that follows the last picture passed or written; only
  // while canSkip(). Valid until the next call.
  std::span<const uint8_t> skip();
  uint32_t skipsSinceIdr() const { return offset_; }

 private:
  uint32_t frameNumMask() const { return (uint32_t{1} << syntax_->log2MaxFrameNum) - 1; }

  std::optional<H264StreamSyntax> syntax_;
  // An IDR with this syntax passed and no slice since failed to read.
  bool inSequence_ = false;
  uint32_t lastReferenceFrameNum_ = 0;  // as the stream carries it
  uint32_t offset_ = 0;                 // skip pictures since the IDR, modulo MaxFrameNum
  std::vector<uint8_t> buffer_;
};

}  // namespace sky
