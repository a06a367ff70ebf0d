#include "platform/x264/refinement_offsets.h"

#include <x264.h>

#include <algorithm>
#include <cstdlib>

namespace sky {
namespace {

constexpr int kMacroblock = 16;

// The samples of one macroblock, clipped to the picture: flat, or with a sharp edge.
bool worthRefining(const PixelBuffer& f, int left, int top) {
  const int right = std::min(left + kMacroblock, int{f.width});
  const int bottom = std::min(top + kMacroblock, int{f.height});
  const uint8_t first = f.planeY[size_t(top) * f.strideY + size_t(left)];
  bool flat = true;
  for (int y = top; y < bottom; ++y) {
    const uint8_t* row = f.planeY + size_t(y) * f.strideY;
    const uint8_t* above = y > top ? row - f.strideY : nullptr;
    for (int x = left; x < right; ++x) {
      flat = flat && row[x] == first;
      if (x > left && std::abs(row[x] - row[x - 1]) >= kSharpStep) return true;
      if (above && std::abs(row[x] - above[x]) >= kSharpStep) return true;
    }
  }
  return flat;
}

}  // namespace

bool refinementOffsets(const PixelBuffer& frame, const std::vector<uint8_t>* areaInfo, float refine,
                       float elsewhere, std::vector<float>& offsets) {
  const int columns = (frame.width + kMacroblock - 1) / kMacroblock;
  const int rows = (frame.height + kMacroblock - 1) / kMacroblock;
  offsets.assign(size_t(columns) * size_t(rows), elsewhere);
  bool any = false;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const size_t i = size_t(row) * size_t(columns) + size_t(column);
      const bool inArea =
          !areaInfo || (i < areaInfo->size() && !((*areaInfo)[i] & X264_MBINFO_CONSTANT));
      if (inArea && worthRefining(frame, column * kMacroblock, row * kMacroblock)) {
        offsets[i] = refine;
        any = true;
      }
    }
  }
  return any;
}

}  // namespace sky
