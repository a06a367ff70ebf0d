/*
 * Starts with every macroblock marked unchanged, then clears the flag of those under each changed
 * rectangle, so overlapping rectangles do no harm.
 */
#include "platform/x264/x264_macroblock_info.h"

#include <algorithm>
#include <cstddef>

namespace sky {

bool fillMacroblockInfo(const ChangedArea& changed, Size size, std::vector<uint8_t>& info) {
  if (changed.isWhole() || size.width <= 0 || size.height <= 0) return false;
  const int64_t columns = macroblocksAcross(size.width);
  const int64_t rows = macroblocksAcross(size.height);
  // An empty area leaves every flag set, and the step then looks for flags x264 has cleared.
  info.assign(static_cast<size_t>(columns * rows), X264_MBINFO_CONSTANT);
  for (const Rect& r : changed.rects()) {
    const int64_t left = std::max<int64_t>(r.x, 0);
    const int64_t top = std::max<int64_t>(r.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{r.x} + r.width, size.width);
    const int64_t bottom = std::min<int64_t>(int64_t{r.y} + r.height, size.height);
    // Without this, an empty rectangle at x = 20 would still clear column 1: 20 / 16 is 1, and the
    // end rounds up to 2.
    if (left >= right || top >= bottom) continue;
    // Every macroblock that holds a pixel of [left, right) x [top, bottom).
    const int64_t firstColumn = left / kMacroblockSize;
    // The end is exclusive and rounded up: pixels 10 to 32 give right = 33 and columns 0 to 2.
    const int64_t endColumn = macroblocksAcross(right);
    for (int64_t row = top / kMacroblockSize; row < macroblocksAcross(bottom); ++row) {
      auto begin = info.begin() + static_cast<std::ptrdiff_t>(row * columns + firstColumn);
      std::fill(begin, begin + static_cast<std::ptrdiff_t>(endColumn - firstColumn), uint8_t{0});
    }
  }
  return true;
}

}  // namespace sky
