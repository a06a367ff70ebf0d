#pragma once
// The bytes of one access unit as the host receives them, made in place from
// the NAL units of one x264_encoder_encode call.
//
//   std::span<const uint8_t> unit = wireAccessUnit({nals, size_t(count)});
//
// The host is promised a four-byte start code in front of every NAL unit, and
// parameter sets and slices only. x264's own Annex B writes three-byte codes
// in front of every slice after a frame's first (four with sliced threads),
// so the session asks for length prefixes instead (b_annexb off): every unit
// then begins with four bytes of its own, which become 00 00 00 01 where they
// lie. The units lie one after the other in x264's buffer, so the run is the
// access unit with no copy. Only the first IDR carries x264's version text
// (an SEI); the units after it move up over it, once per run.

#include <cstdint>
// x264.h uses the fixed-width integer types without including their header.
#include <x264.h>

#include <span>

namespace sky {

// Rewrites x264's buffer, which is ours until the next encode call; the view
// points into it and is valid as long. Units must carry 4-byte length prefixes.
std::span<const uint8_t> wireAccessUnit(std::span<x264_nal_t> nals);

}  // namespace sky
