#pragma once
// The compression properties of a session and the x264 parameters they make:
// pure functions, apart from the encoding thread.
//
//   X264SessionProperties props;
//   applyProperty(props, PropertyKey::kAverageBitRate, int64_t{2'000'000});
//   auto params = x264Parameters(props, {.width = 1280, .height = 720, .lowLatency = true});
//   x264_t* encoder = x264_encoder_open(&*params);

#include <cstdint>
// x264.h uses the fixed-width integer types without including their header.
#include <x264.h>

#include <optional>

#include "encode/compression_session.h"

namespace sky {

// Statuses of our session: 0 success, negative failures.
inline constexpr int32_t kX264PropertyNotSupported = -1;  // unknown key, or not after prepare
inline constexpr int32_t kX264InvalidValue = -2;          // wrong type or out of range
inline constexpr int32_t kX264CannotOpen = -3;            // x264 refused the parameters
inline constexpr int32_t kX264BadFrame = -4;              // no frame, or not NV12 of the session's size
inline constexpr int32_t kX264TooManyPending = -5;        // frames piled up: this one is refused
inline constexpr int32_t kX264EncodeFailed = -6;          // x264 failed on the frame
inline constexpr int32_t kX264UnsupportedSession = -7;    // codec or size the session cannot encode

// Chosen by measurement (bench/x264_encode_bench.cpp): superfast is the
// fastest preset that keeps High profile (ultrafast turns CABAC and the 8x8
// transform off, which is Constrained Baseline whatever profile is asked for);
// four sliced threads beat x264's automatic count on many cores.
inline constexpr const char* kX264Preset = "superfast";
inline constexpr int kX264MaxThreads = 4;

// Every property as last set; zero means "not set" for the numbers.
struct X264SessionProperties {
  bool realTime = false;
  bool allowFrameReordering = true;
  bool profileHigh = false;
  int32_t expectedFrameRate = 0;
  int32_t maxKeyFrameInterval = 0;          // frames
  int64_t maxKeyFrameIntervalDuration = 0;  // seconds
  int64_t averageBitRate = 0;               // bits per second
  int64_t dataRateLimitBytes = 0;           // at most this many bytes ...
  int64_t dataRateLimitSeconds = 0;         // ... in any window this long
};

// Rate properties are the ones a running encoder takes on its next frame.
bool isRateProperty(PropertyKey key);

// Stores one property: 0, or kX264InvalidValue for a value of the wrong type
// or out of range (the properties are then unchanged).
int32_t applyProperty(X264SessionProperties& props, PropertyKey key, const PropertyValue& value);

struct X264Target {
  int32_t width = 0;
  int32_t height = 0;
  // The low-latency rate control of the encoder specification: a VBV buffer of
  // half the data-rate window, so that no burst holds more than half of it.
  bool lowLatency = false;
  unsigned hardwareThreads = 1;
};

// The parameters x264_encoder_open takes; no value when x264 refuses the profile.
std::optional<x264_param_t> x264Parameters(const X264SessionProperties& props,
                                           const X264Target& target);

// The rate fields alone, for a running encoder's x264_encoder_reconfig.
void applyRateParameters(const X264SessionProperties& props, bool lowLatency, x264_param_t& p);

// The maximum key-frame interval in frames: the smaller of the frame count and
// seconds x fps where both are set; 0 when neither is.
int32_t keyFrameIntervalFrames(const X264SessionProperties& props);

}  // namespace sky
