#pragma once
// Decodes a received H.264 Annex B stream with FFmpeg into small RGB
// pictures, one per frame, in stream order: what the latency and the repeat
// measurements look at.
//
//   std::string error;
//   bool ok = decodeStream("/usr/bin/ffmpeg", stream, frames.size(), 8,
//                          [&](size_t k, const Picture& p) { ... frames[k] ... }, error);
//
// The pictures are 1/scale of the frame's size in each direction (area
// averaged). The k-th picture is the k-th frame's: FFmpeg is told neither to
// repeat nor to drop, and a count that differs is an error.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "compare/change_latency.h"

namespace sky::compare {

// False, with `error` set, when the stream cannot be written to a temporary
// file, FFmpeg fails or takes longer than two minutes, or it makes another
// number of pictures than `frames`.
bool decodeStream(const std::string& ffmpeg, std::span<const uint8_t> stream, size_t frames,
                  int32_t scale, const std::function<void(size_t, const Picture&)>& onPicture,
                  std::string& error);

}  // namespace sky::compare
