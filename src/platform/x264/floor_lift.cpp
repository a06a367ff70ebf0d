#include "platform/x264/floor_lift.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/x264/x264_macroblock_info.h"

namespace sky {
namespace {

// The AC energy of a block: the sum of squares less the square of the sum
// over the sample count, as x264's variance functions give it.
struct Energy {
  uint64_t sum = 0;
  uint64_t squares = 0;
  void add(uint32_t v) {
    sum += v;
    squares += uint64_t{v} * v;
  }
  uint64_t ac(int shift) const { return squares - ((sum * sum) >> shift); }
};

int clampTo(int v, int end) { return std::clamp(v, 0, end - 1); }

}  // namespace

float varianceQuantiserOffset(const PixelBuffer& f, int column, int row, float strength) {
  Energy luma, cb, cr;
  const int left = column * kMacroblockSize, top = row * kMacroblockSize;
  const bool inside = left + kMacroblockSize <= f.width && top + kMacroblockSize <= f.height;
  for (int y = 0; y < kMacroblockSize; ++y) {
    const uint8_t* line = f.planeY + size_t(clampTo(top + y, f.height)) * f.strideY;
    if (inside) {
      uint32_t sum = 0, squares = 0;  // 16 samples: no overflow
      for (int x = 0; x < kMacroblockSize; ++x) {
        sum += line[left + x];
        squares += uint32_t{line[left + x]} * line[left + x];
      }
      luma.sum += sum;
      luma.squares += squares;
    } else {
      for (int x = 0; x < kMacroblockSize; ++x) luma.add(line[clampTo(left + x, f.width)]);
    }
  }
  const int chromaWidth = (f.width + 1) / 2, chromaHeight = (f.height + 1) / 2;
  for (int y = 0; y < kMacroblockSize / 2; ++y) {
    const uint8_t* line = f.planeUV + size_t(clampTo(top / 2 + y, chromaHeight)) * f.strideUV;
    for (int x = 0; x < kMacroblockSize / 2; ++x) {
      const size_t at = size_t(inside ? left / 2 + x : clampTo(left / 2 + x, chromaWidth)) * 2;
      cb.add(line[at]);
      cr.add(line[at + 1]);
    }
  }
  // 256 luma samples, 64 of each chroma.
  const uint64_t energy = luma.ac(8) + cb.ac(6) + cr.ac(6);
  // x264's constants: its strength scale, and the energy that gets no offset.
  return 1.0397f * strength * (std::log2(float(std::max<uint64_t>(energy, 1))) - 14.427f);
}

void liftToFloor(const PixelBuffer& frame, float strength, std::vector<float>& offsets) {
  const int64_t columns = macroblocksAcross(frame.width);
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] != 0) continue;
    const int column = int(i % size_t(columns)), row = int(i / size_t(columns));
    offsets[i] = std::max(0.0f, -varianceQuantiserOffset(frame, column, row, strength));
  }
}

}  // namespace sky
