#pragma once
// The arguments of `capture <displayID> <w> <h> <fps> <bitrate> [audio]`.
//
//   auto settings = parseCaptureArguments(args);   // args[0] is the program
//   if (!settings) { writeUsage(); return 1; }

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sky {

struct CaptureSettings {
  uint32_t displayID = 0;
  int64_t width = 0;    // even, at least 2, at most INT32_MAX
  int64_t height = 0;   // even, at least 2, at most INT32_MAX
  int64_t fps = 0;      // at least 1, at most INT32_MAX
  int64_t bitrate = 0;  // at least 300000, at most kMaxBitrate
  bool enableAudio = false;
};

// The largest bit rate whose byte cap (bitrate * 3 / 16) can be computed in
// signed 64-bit arithmetic.
inline constexpr int64_t kMaxBitrate = 3074457345618258602;

// Parses and normalises arguments 2 to 7. No value when fewer than 7 arguments
// are given, a number does not parse, or a normalised value is out of range.
std::optional<CaptureSettings> parseCaptureArguments(std::span<const std::string> args);

// The normalisations, on parsed values.
int64_t normaliseDimension(int64_t value);
int64_t normaliseFrameRate(int64_t value);
int64_t normaliseBitrate(int64_t value);

}  // namespace sky
