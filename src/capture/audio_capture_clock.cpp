#include "capture/audio_capture_clock.h"

namespace sky {
namespace {

// A source whose clock runs slower than ours by up to this share (1/500,
// 0.2 %) would otherwise seem to fall behind by that much for ever: each
// buffer is counted this much longer. Over a five-second backlog that makes
// the audio look 10 ms younger than it is.
constexpr uint64_t kRateSlackDivisor = 500;
// Over a gap window a backlog of older audio must have caught up by at least
// a quarter of the window (arriving at 1.25 times the rate it plays, or
// faster); audio that looks old and catches up slower than that is a skip.
constexpr uint64_t kLeastCatchUpDivisor = 4;

}  // namespace

uint64_t AudioCaptureClock::capturedAt(uint64_t arrivalNs, uint64_t durationNs) {
  const uint64_t captured = capturedNs_ + durationNs + durationNs / kRateSlackDivisor;
  if (!started_ || captured >= arrivalNs) return restartAt(arrivalNs);
  capturedNs_ = captured;
  const uint64_t lag = arrivalNs - captured;
  if (lag <= lateNs_) {
    late_ = false;
    return captured;
  }
  if (!late_) {
    late_ = true;
    lateSinceNs_ = arrivalNs;
    lagAtLateNs_ = lag;
    return captured;
  }
  if (arrivalNs - lateSinceNs_ < kGapWindowNs) return captured;
  if (lag + kGapWindowNs / kLeastCatchUpDivisor > lagAtLateNs_) return restartAt(arrivalNs);
  // Still catching up: look at the next window.
  lateSinceNs_ = arrivalNs;
  lagAtLateNs_ = lag;
  return captured;
}

uint64_t AudioCaptureClock::restartAt(uint64_t arrivalNs) {
  started_ = true;
  late_ = false;
  capturedNs_ = arrivalNs;
  return arrivalNs;
}

}  // namespace sky
