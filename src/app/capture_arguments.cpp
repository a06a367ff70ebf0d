#include "app/capture_arguments.h"

#include <limits>

#include "runtime/decimal.h"

namespace sky {

int64_t normaliseDimension(int64_t value) {
  if (value < 3) return 2;
  return value - (value % 2);
}

int64_t normaliseFrameRate(int64_t value) { return value < 2 ? 1 : value; }

int64_t normaliseBitrate(int64_t value) { return value < 300000 ? 300000 : value; }

std::optional<CaptureSettings> parseCaptureArguments(std::span<const std::string> args) {
  if (args.size() < 7) return std::nullopt;

  // Parsed in argument order; the first failure decides.
  auto displayID = parseUnsigned32(args[2]);
  if (!displayID) return std::nullopt;
  auto width = parseSignedDecimal(args[3]);
  if (!width) return std::nullopt;
  auto height = parseSignedDecimal(args[4]);
  if (!height) return std::nullopt;
  auto fps = parseSignedDecimal(args[5]);
  if (!fps) return std::nullopt;
  auto bitrate = parseSignedDecimal(args[6]);
  if (!bitrate) return std::nullopt;

  const int64_t w = normaliseDimension(*width);
  const int64_t h = normaliseDimension(*height);
  const int64_t rate = normaliseFrameRate(*fps);
  const int64_t bits = normaliseBitrate(*bitrate);
  // The encoder and the frame interval take 32-bit values, and the byte cap
  // must not overflow: larger requests are malformed, not silently wrapped.
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  if (w > kMax32 || h > kMax32 || rate > kMax32 || bits > kMaxBitrate) return std::nullopt;

  // Canonical equivalence of "audio" is plain equality: no character outside
  // ASCII decomposes to a lower-case ASCII letter.
  CaptureSettings settings{.displayID = *displayID,
                           .width = static_cast<int32_t>(w),
                           .height = static_cast<int32_t>(h),
                           .fps = static_cast<int32_t>(rate),
                           .bitrate = bits,
                           .enableAudio = args.size() >= 8 && args[7] == "audio"};
  return settings;
}

}  // namespace sky
