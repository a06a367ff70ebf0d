#pragma once
// Where a picture gone still is refined below the quantiser floor: x264's
// per-macroblock quantiser offsets for a refining frame. A pure function.
//
//   refinementOffsets(frame, areaInfo, 0, kKeepOffset, offsets);
//   picture.prop.quant_offsets = offsets.data();
//
// The floor costs sharpness on two kinds of macroblock: those with a sharp
// edge (text, lines, icons: the floor rings around them) and flat ones (the
// floor leaves a step in their level, which shows on a page). Soft texture
// (gradients, photographs) hides the floor's error, and refining it would
// cost a near-lossless coding of every sample: those stay as the floor left
// them. A macroblock is worth refining when it lies in the area and is flat
// (every luma sample the same) or holds a sharp edge (two neighbouring luma
// samples kSharpStep or more apart).

#include <cstdint>
#include <vector>

#include "base/pixel_buffer.h"

namespace sky {

// The least step between neighbouring luma samples that counts as an edge:
// above the steps of anti-aliased gradients and soft texture, below those of
// anti-aliased text on its page.
inline constexpr int kSharpStep = 32;

// Fills `offsets`, one per 16x16 macroblock of `frame` in raster order:
// `refine` for a macroblock worth refining, `elsewhere` for the others. `areaInfo`,
// if not null, is the area as x264's hints (X264_MBINFO_CONSTANT outside
// it, one byte per macroblock); null is the whole picture. Returns whether
// any macroblock is worth refining.
bool refinementOffsets(const PixelBuffer& frame, const std::vector<uint8_t>* areaInfo, float refine,
                       float elsewhere, std::vector<float>& offsets);

}  // namespace sky
