/*
 * Compares each picture with the copy kept from the previous call and then replaces that copy, so
 * pictures must be passed in stream order.
 */
#include "compare/repeat_detector.h"

#include <algorithm>
#include <cstdlib>

namespace sky::compare {

bool RepeatDetector::isNew(const Picture& picture) {
  bool fresh = previous_.empty() || picture.width != width_ || picture.height != height_ ||
               picture.rgb.size() != previous_.size();
  if (!fresh) {
    uint64_t total = 0;
    size_t changedPixels = 0;
    for (size_t i = 0; i + 2 < previous_.size(); i += 3) {
      int largest = 0;
      for (size_t c = i; c < i + 3; ++c) {
        const int d = std::abs(int{picture.rgb[c]} - int{previous_[c]});
        total += static_cast<uint64_t>(d);
        largest = std::max(largest, d);
      }
      changedPixels += largest >= kChangedLevels;
    }
    fresh = static_cast<double>(total) >= kRepeatBelow * static_cast<double>(previous_.size()) ||
            changedPixels >= kChangedPixels;
  }
  // Stored even when the picture was a repeat, so the next comparison is with its direct
  // predecessor and slow drift does not add up.
  previous_.assign(picture.rgb.begin(), picture.rgb.end());
  width_ = picture.width;
  height_ = picture.height;
  return fresh;
}

}  // namespace sky::compare
