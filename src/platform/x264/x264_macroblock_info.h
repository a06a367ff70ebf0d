#pragma once
// x264's per-macroblock hints from where a frame changed: a pure function.
//
//   std::vector<uint8_t> info;
//   if (fillMacroblockInfo(changed, {1920, 1080}, info)) picture.prop.mb_info = info.data();
//
// One byte per 16x16 macroblock in raster order (the last column and row may
// stick out of the frame): X264_MBINFO_CONSTANT where the area touches no
// pixel of the macroblock, so x264 may keep the reference's, and 0 where it
// touches one.

#include <cstdint>
// x264.h uses the fixed-width integer types without including their header.
#include <x264.h>

#include <vector>

#include "base/changed_area.h"
#include "base/geometry.h"

namespace sky {

// The side of a macroblock, in luma samples.
inline constexpr int kMacroblockSize = 16;

// The macroblocks across `samples` luma samples, the last one sticking out
// where they do not fill it.
constexpr int64_t macroblocksAcross(int64_t samples) {
  return (samples + kMacroblockSize - 1) / kMacroblockSize;
}

// The macroblocks of a frame of `size`.
constexpr int64_t macroblockCount(Size size) {
  return macroblocksAcross(size.width) * macroblocksAcross(size.height);
}

// Fills `info` for a frame of `size` (resized to its macroblock count) and
// returns true; a whole area, or a frame without pixels, gives no hints at
// all: false, and `info` is left alone. Rectangles are clipped to the frame.
bool fillMacroblockInfo(const ChangedArea& changed, Size size, std::vector<uint8_t>& info);

}  // namespace sky
