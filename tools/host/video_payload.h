#pragma once
// The payload of a video message: a key-frame flag byte (1 key frame, 0 any
// other), then an H.264 Annex B stream. A key frame carries its SPS and PPS
// ahead of its slices.
//
//   auto video = decodeVideoPayload(message.payload);
//   if (video && video->key) file.write(video->annexB);   // what a decoder reads
//   for (const NalUnit& u : video->units) ... u.type == kNalIdrSlice ...
//
// The views point into the payload passed in: keep it alive.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/decoded.h"

namespace sky::host {

inline constexpr uint8_t kNalNonIdrSlice = 1;
inline constexpr uint8_t kNalIdrSlice = 5;
inline constexpr uint8_t kNalSei = 6;
inline constexpr uint8_t kNalSps = 7;
inline constexpr uint8_t kNalPps = 8;

struct NalUnit {
  uint8_t type = 0;                // nal_unit_type, the low 5 bits of the first byte
  std::span<const uint8_t> bytes;  // from the NAL header byte on, without start code
  size_t offset = 0;               // of the header byte, in the payload
};

struct VideoPayload {
  bool key = false;
  std::span<const uint8_t> annexB;  // the payload without its flag byte
  std::vector<NalUnit> units;

  bool has(uint8_t nalType) const;
};

// Fails on an empty payload, a flag other than 0 or 1, Annex B data that does
// not begin with a start code, an empty NAL unit or one whose forbidden bit is
// set; the error names the payload offset. A payload of the flag byte alone is
// valid and has no units.
Decoded<VideoPayload> decodeVideoPayload(std::span<const uint8_t> payload);

// "SPS", "PPS", "IDR", "non-IDR", "SEI", "AUD", or "NAL-<n>": one word each.
std::string nalTypeName(uint8_t type);

}  // namespace sky::host
