#pragma once
// Tells new pictures from repeats in a decoded stream. An encoder that is fed
// the same input again (FFmpeg does, to hold a constant output rate) codes it
// as a refinement of the last picture: close to it, not equal. A small change
// (a 64x64 square on a still desktop) barely moves the mean, so a few pixels
// far off make a picture new as well.
//
//   RepeatDetector repeats;
//   for each decoded picture: if (repeats.isNew(picture)) ++distinct;

#include <cstdint>
#include <vector>

#include "compare/change_latency.h"

namespace sky::compare {

class RepeatDetector {
 public:
  // Mean absolute difference over every channel byte, out of 255, below
  // which a picture repeats the one before. Content that moves differs by
  // tens; a refinement by well under one.
  static constexpr double kRepeatBelow = 2.0;
  // A picture pixel (an 8x8 block of the screen, area averaged) with a channel
  // this far from the one before has changed; a refinement moves an average of
  // 64 pixels by a few levels. kChangedPixels of them make a picture new.
  static constexpr int kChangedLevels = 40;
  static constexpr size_t kChangedPixels = 4;

  // True for the first picture, one of another size, one that differs from
  // the picture before by kRepeatBelow or more on average, and one with
  // kChangedPixels or more pixels changed.
  bool isNew(const Picture& picture);

 private:
  std::vector<uint8_t> previous_;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace sky::compare
