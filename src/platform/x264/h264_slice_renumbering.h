#pragma once
// The frame_num of a slice, read and rewritten in place of the old one. Pure.
//
//   auto start = readSliceStart(nal, syntax.log2MaxFrameNum);
//   appendRenumbered(nal, syntax.log2MaxFrameNum, start->frameNum + 3, wire);
//
// `nal` is one slice NAL unit as it lies in the stream: header byte first,
// emulation prevention in place, no start code. frame_num has a fixed width
// and comes after three exp-Golomb fields (first_mb_in_slice, slice_type,
// pic_parameter_set_id), so the rest of the slice keeps its bits; only the
// emulation prevention is made again.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sky {

struct SliceStart {
  bool idr = false;
  bool reference = false;  // nal_ref_idc is not 0
  uint32_t frameNum = 0;
  size_t frameNumBit = 0;  // where frame_num starts in the RBSP, after the header byte
};

// No value for a unit that is not a slice (types 1 and 5) or is cut short.
std::optional<SliceStart> readSliceStart(std::span<const uint8_t> nal, int log2MaxFrameNum);

// Appends 00 00 00 01 and the slice with frame_num set to `frameNum` (its
// low log2MaxFrameNum bits). False, and nothing appended, for a unit
// readSliceStart refuses.
bool appendRenumbered(std::span<const uint8_t> nal, int log2MaxFrameNum, uint32_t frameNum,
                      std::vector<uint8_t>& out);

}  // namespace sky
