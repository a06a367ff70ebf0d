#pragma once
// Pictures out of a stream of binary PPM images (P6, maxval 255) laid end to
// end, as "ffmpeg ... -f image2pipe -c:v ppm -" writes them, fed in chunks of
// any size.
//
//   PpmStreamReader reader;
//   if (!reader.feed(chunk, [&](const Picture& p) { ... })) fail(reader.error());
//   if (!reader.atPictureBoundary()) fail("truncated picture");

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "compare/change_latency.h"

namespace sky::compare {

class PpmStreamReader {
 public:
  // Calls `onPicture` for each picture completed by the chunk; the picture's
  // bytes are valid during the call. False, with error() set, on anything but
  // P6 with maxval 255 and a sane size; nothing more is read then.
  bool feed(std::span<const uint8_t> chunk, const std::function<void(const Picture&)>& onPicture);
  bool atPictureBoundary() const { return pending_.empty(); }
  const std::string& error() const { return error_; }
  uint64_t pictures() const { return pictures_; }

 private:
  // The header at the front of pending_: its size in bytes, 0 while
  // incomplete; sets error_ when it cannot be one.
  size_t parseHeader(int32_t& width, int32_t& height);

  std::vector<uint8_t> pending_;
  std::string error_;
  uint64_t pictures_ = 0;
};

}  // namespace sky::compare
