#include "platform/x264/refinement_offsets.h"

#include <x264.h>

#include <algorithm>

#include "platform/x264/x264_macroblock_info.h"

namespace sky {
namespace {

// What a band of macroblock rows holds, per macroblock column: the least and
// the greatest luma sample and the greatest step between neighbours inside
// the macroblock.
struct Band {
  std::vector<uint8_t> lo, hi, step;
};

// Whole rows at a time, in loops the compiler turns into vector code.
void measureBand(const PixelBuffer& f, int top, int columns, Band& band,
                 std::vector<uint8_t>& steps) {
  band.lo.assign(size_t(columns), 255);
  band.hi.assign(size_t(columns), 0);
  band.step.assign(size_t(columns), 0);
  const int width = f.width;
  steps.resize(size_t(columns) * kMacroblockSize);
  const int bottom = std::min(top + kMacroblockSize, int{f.height});
  for (int y = top; y < bottom; ++y) {
    const uint8_t* row = f.planeY + size_t(y) * f.strideY;
    const uint8_t* above = y > top ? row - f.strideY : row;
    uint8_t* st = steps.data();
    st[0] = 0;
    for (int x = 1; x < width; ++x) {
      const uint8_t h = uint8_t(std::max(row[x], row[x - 1]) - std::min(row[x], row[x - 1]));
      const uint8_t v = uint8_t(std::max(row[x], above[x]) - std::min(row[x], above[x]));
      st[x] = std::max(h, v);
    }
    // The first column of each macroblock steps from its left neighbour: only
    // its step from above counts.
    for (int x = 0; x < width; x += kMacroblockSize) {
      st[x] = uint8_t(std::max(row[x], above[x]) - std::min(row[x], above[x]));
    }
    const int whole = width / kMacroblockSize;
    for (int c = 0; c < whole; ++c) {
      const uint8_t* p = row + c * kMacroblockSize;
      const uint8_t* q = st + c * kMacroblockSize;
      uint8_t lo = band.lo[size_t(c)], hi = band.hi[size_t(c)], step = band.step[size_t(c)];
      for (int k = 0; k < kMacroblockSize; ++k) {
        lo = std::min(lo, p[k]);
        hi = std::max(hi, p[k]);
        step = std::max(step, q[k]);
      }
      band.lo[size_t(c)] = lo, band.hi[size_t(c)] = hi, band.step[size_t(c)] = step;
    }
    for (int x = whole * kMacroblockSize; x < width; ++x) {  // a last column cut by the edge
      const size_t c = size_t(whole);
      band.lo[c] = std::min(band.lo[c], row[x]);
      band.hi[c] = std::max(band.hi[c], row[x]);
      band.step[c] = std::max(band.step[c], st[x]);
    }
  }
}

}  // namespace

bool refinementOffsets(const PixelBuffer& frame, const std::vector<uint8_t>* areaInfo, float refine,
                       float elsewhere, std::vector<float>& offsets) {
  const int columns = int(macroblocksAcross(frame.width));
  const int rows = int(macroblocksAcross(frame.height));
  offsets.assign(size_t(columns) * size_t(rows), elsewhere);
  bool any = false;
  Band band;
  std::vector<uint8_t> steps;
  for (int row = 0; row < rows; ++row) {
    const size_t first = size_t(row) * size_t(columns);
    const auto inArea = [&](size_t i) {
      return !areaInfo || (i < areaInfo->size() && !((*areaInfo)[i] & X264_MBINFO_CONSTANT));
    };
    bool bandInArea = false;
    for (int c = 0; c < columns && !bandInArea; ++c) bandInArea = inArea(first + size_t(c));
    if (!bandInArea) continue;
    measureBand(frame, row * kMacroblockSize, columns, band, steps);
    for (int c = 0; c < columns; ++c) {
      const size_t i = first + size_t(c);
      const bool flat = band.lo[size_t(c)] == band.hi[size_t(c)];
      if (inArea(i) && (flat || band.step[size_t(c)] >= kSharpStep)) {
        offsets[i] = refine;
        any = true;
      }
    }
  }
  return any;
}

}  // namespace sky
