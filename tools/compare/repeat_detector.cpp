#include "compare/repeat_detector.h"

#include <cstdlib>

namespace sky::compare {

bool RepeatDetector::isNew(const Picture& picture) {
  bool fresh = previous_.empty() || picture.width != width_ || picture.height != height_ ||
               picture.rgb.size() != previous_.size();
  if (!fresh) {
    uint64_t total = 0;
    for (size_t i = 0; i < previous_.size(); ++i) {
      total += static_cast<uint64_t>(std::abs(int{picture.rgb[i]} - int{previous_[i]}));
    }
    fresh = static_cast<double>(total) >= kRepeatBelow * static_cast<double>(previous_.size());
  }
  previous_.assign(picture.rgb.begin(), picture.rgb.end());
  width_ = picture.width;
  height_ = picture.height;
  return fresh;
}

}  // namespace sky::compare
