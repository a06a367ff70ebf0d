#pragma once
// An all-skip P picture: every macroblock P_Skip, in one slice. Pure.
//
//   std::vector<uint8_t> unit;
//   appendSkipPicture(syntax, /*frameNum=*/7, syntax.picInitQp, unit);   // 00 00 00 01 41 ...
//
// Every P_Skip macroblock of such a slice predicts a zero motion vector (its
// left or upper neighbour is missing or is itself a skip with a zero vector
// and reference 0) and has no residual, so the picture is the reference
// picture exactly. Deblocking is turned off where the PPS lets a slice say
// so; where it cannot, every edge has boundary strength 0 (no coefficients,
// the same reference, the same vector) and the filter changes nothing.
// The picture is a reference (nal_ref_idc 2, as an encoder's P pictures),
// uses one reference, and marks references by the sliding window; with
// weighted prediction on in the PPS its weight table gives the default
// weights. `frameNum` is the caller's: the previous reference picture's + 1.

#include <cstdint>
#include <vector>

#include "platform/x264/h264_stream_syntax.h"

namespace sky {

// `sliceQp` 0 to 51: it sets only where CABAC's contexts start.
void appendSkipPicture(const H264StreamSyntax& syntax, uint32_t frameNum, int sliceQp,
                       std::vector<uint8_t>& out);

}  // namespace sky
