#pragma once
// Holds a key frame to the quantiser floor the way x264's own least
// quantiser would. A pure function.
//
//   liftToFloor(frame, params.rc.f_aq_strength, offsets);  // offsets: one per macroblock
//   picture.prop.quant_offsets = offsets.data();
//
// x264 opens at its least quantiser, below the floor, so that a still
// picture can be refined; the step gives other frames the floor as their
// quantiser. x264's variance-based adaptive quantisation then lowers the
// quantiser of smooth macroblocks by a few steps, and nothing clips them
// back to the floor as x264's least would: a key frame of a soft picture
// (a gradient, a photograph) comes out at about twice the bytes. The lift
// is the offset that cancels x264's lowering of each macroblock, computed
// as x264 computes it (the AC energy of the macroblock's luma and chroma),
// so the key frame's macroblocks land where a floor as x264's least would
// have put them. Raised macroblocks are left as x264 raises them.

#include <vector>

#include "base/pixel_buffer.h"

namespace sky {

// x264's variance-based offset of the 16x16 macroblock at (`column`, `row`)
// of `frame`, for an adaptive-quantisation strength of `strength`; samples
// past the picture's edge repeat the edge, as in x264's padded frame.
float varianceQuantiserOffset(const PixelBuffer& frame, int column, int row, float strength);

// For each macroblock whose offset in `offsets` (raster order, one per
// macroblock of `frame`) is 0, the lift that cancels a negative variance
// offset; other offsets are kept.
void liftToFloor(const PixelBuffer& frame, float strength, std::vector<float>& offsets);

}  // namespace sky
