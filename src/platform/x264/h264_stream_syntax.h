#pragma once
// What writing an all-skip P picture into a stream, and renumbering its
// slices, needs to know of the stream's SPS and PPS: a pure reading of the
// two RBSPs (NAL header byte excluded, emulation prevention removed).
//
//   auto syntax = readStreamSyntax(unescaped(sps).subspan(1), unescaped(pps).subspan(1));
//   if (!syntax) ... the stream is one no skip picture can join ...
//
// No value unless an exact copy of the previous picture can join the stream
// and leave every later slice of the encoder's valid and meaning what it
// meant: progressive frames (no fields, no MBAFF), picture order counts of
// type 2 (they follow frame_num, so no count needs rewriting), one reference
// picture at most (so the encoder's reference index 0 is the copy, and no
// older picture the copy pushed out is referred to), one slice group, no
// redundant pictures, and 8-bit 4:2:0 or 4:0:0 without scaling matrices.

#include <cstdint>
#include <optional>
#include <span>

namespace sky {

struct H264StreamSyntax {
  uint32_t widthInMacroblocks = 0;
  uint32_t heightInMacroblocks = 0;
  int log2MaxFrameNum = 4;
  bool chroma = true;  // ChromaArrayType is not 0: weight tables carry chroma flags
  uint32_t ppsId = 0;
  bool cabac = false;
  bool weightedPrediction = false;  // P slices carry a weight table
  bool deblockingControl = false;   // slices may turn deblocking off
  int picInitQp = 26;
  bool operator==(const H264StreamSyntax&) const = default;
};

std::optional<H264StreamSyntax> readStreamSyntax(std::span<const uint8_t> spsRbsp,
                                                 std::span<const uint8_t> ppsRbsp);

}  // namespace sky
