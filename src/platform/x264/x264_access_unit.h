#pragma once
// The bytes of one access unit as the host receives them, from the NAL units
// of one x264_encoder_encode call.
//
//   std::span<const uint8_t> unit = wireAccessUnit({nals, size_t(count)}, scratch_);
//
// The host is promised a four-byte start code in front of every NAL unit, and
// parameter sets and slices only. x264 writes Annex B, but with four bytes only
// in front of a frame's first unit and its SPS and PPS, three in front of the
// slices after them, and its version text (an SEI) in front of the first IDR.
// So the run x264 returns (its units lie one after the other in memory) is
// handed on as it is when it already reads so: a frame of one slice after the
// first. Otherwise the units are gathered from x264's NAL table (no scan of
// the bytes) into `scratch`, which is reused from frame to frame.

#include <cstdint>
// x264.h uses the fixed-width integer types without including their header.
#include <x264.h>

#include <span>
#include <vector>

namespace sky {

// A view into x264's buffer or into `scratch`, valid until either changes.
std::span<const uint8_t> wireAccessUnit(std::span<const x264_nal_t> nals,
                                        std::vector<uint8_t>& scratch);

}  // namespace sky
