#pragma once
// The x264 parameters of a session: pure functions of its configuration.
//
//   auto params = x264Parameters(config, {.hardwareThreads = usableCpuCount()});
//   x264_t* encoder = x264_encoder_open(&*params);
//   applyRateParameters(800'000, 150'000, 1, config.lowLatency, running);  // then reconfig

#include <cstdint>
// x264.h uses the fixed-width integer types without including their header.
#include <x264.h>

#include <optional>

#include "base/geometry.h"
#include "encode/h264_session.h"

namespace sky {

// Chosen by measurement (bench/x264_encode_bench.cpp): superfast is the
// fastest preset that keeps High profile (ultrafast turns CABAC and the 8x8
// transform off, which is Constrained Baseline whatever profile is asked for).
inline constexpr const char* kX264Preset = "superfast";
// The quantiser floor of every frame but a still picture's refinement
// (bench/quality.sh chose it); the encode step holds frames to it.
inline constexpr int kX264MinQuantiser = 18;
// The quantiser of the frames that refine a picture once it has gone still,
// and x264's own least quantiser (bench/quality.sh, "converge", chose it).
inline constexpr int kX264RefineQuantiser = 0;
// How many frames refine it at most: a second of refresh offers. The first
// is as large as x264's buffer lets it be (x264 raises the quantiser of later
// rows to stay within it), the next ones complete it; a refining frame of a
// quarter of one frame's share of the rate or less ends it (the same bench).
inline constexpr int kX264RefineFrames = 5;
// x264's trellis quantisation on those frames (1: on each macroblock's final
// encode), where superfast has none (the same bench).
inline constexpr int kX264RefineTrellis = 1;
// How long a picture stays unchanged before it is refined: more than one
// refresh offer (200 ms), so that a caret or a cursor blinking a few times a
// second is never refined, and less than two, so that a picture gone still
// is refined from the second offer on.
inline constexpr uint64_t kX264RefineAfterStillNs = 300'000'000;

// What the machine and the benchmarks choose; the configuration says the rest.
struct X264Target {
  // The hardware threads the process may run on (usableCpuCount()).
  unsigned hardwareThreads = 1;
  const char* preset = kX264Preset;
  // x264's thread count for a benchmark; 0: x264ThreadCount's.
  int threads = 0;
};

// Real time (zero latency, no B-frames), High profile, full-range BT.601, the
// key-frame bounds, CBR within the byte cap, and Annex B with SPS and PPS in
// front of every IDR. No value when x264 refuses the preset or the profile.
std::optional<x264_param_t> x264Parameters(const H264Config& config, const X264Target& target);

// The rate fields alone, for opening an encoder and for a running encoder's
// x264_encoder_reconfig: CBR (the VBV max rate is the average, the one mode in
// which x264 takes a new average while it runs). With low latency the VBV
// buffer is what the byte cap's window holds beyond the average over it, so
// that no window of that length carries more than the cap; otherwise the
// whole window.
void applyRateParameters(int64_t bitrate, int64_t byteCap, int64_t byteCapWindowSeconds,
                         bool lowLatency, x264_param_t& p);

// The rate fields for the moments after a change of rate: as above, with the
// VBV buffer at most a tenth of a second of the rate. x264's CBR carries the
// old rate's history forward with a decay set by the buffer (its time
// constant is four buffer lengths: 2 s with the encoder's half-second
// buffer); with the short buffer it forgets in about 0.4 s. Kept for
// kRateSettleMicroseconds of pictures, then the rate's own buffer comes back.
void applyRateChangeParameters(int64_t bitrate, int64_t byteCap, int64_t byteCapWindowSeconds,
                               bool lowLatency, x264_param_t& p);
inline constexpr int64_t kRateSettleMicroseconds = 750'000;

// H.264 level 6.2, the largest: at most 139264 macroblocks a frame and each
// side at most 8192 pixels. Larger frames no decoder is bound to take.
bool fitsLargestH264Level(Size size);

}  // namespace sky
