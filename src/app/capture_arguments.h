#pragma once
// The arguments of `capture <displayID> <w> <h> <fps> <bitrate> [audio]`.
//
//   auto settings = parseCaptureArguments(args);   // args[0] is the program
//   if (!settings) { writeUsage(); return 1; }

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "capture/capture_settings.h"

namespace sky {

// The largest bit rate whose byte cap (bitrate * 3 / 16) can be computed in
// signed 64-bit arithmetic.
inline constexpr int64_t kMaxBitrate = 3074457345618258602;

// Parses and normalises arguments 2 to 7. No value when fewer than 7 arguments
// are given, a number does not parse, or a normalised value is out of range:
// a width, height or frame rate above INT32_MAX, a bit rate above
// kMaxBitrate; the bit rate is at least 300000.
std::optional<CaptureSettings> parseCaptureArguments(std::span<const std::string> args);

// The normalisations, on parsed values.
int64_t normaliseDimension(int64_t value);
int64_t normaliseFrameRate(int64_t value);
int64_t normaliseBitrate(int64_t value);

}  // namespace sky
