// The capture times of audio buffers from when they arrive, over timelines
// of arrivals: which buffers the rule takes for older than half a second.
#include "capture/audio_capture_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sky {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kUs = 1'000;
constexpr uint64_t kLate = 500 * kMs;

// `count` buffers of `durationNs` each, arriving `stepNs` apart; the first
// `pauseNs` after the previous phase's last arrival (the step when zero).
struct Phase {
  int count;
  uint64_t stepNs;
  uint64_t durationNs = 10 * kMs;
  uint64_t pauseNs = 0;
};

// How many buffers of each phase come out older than `late`.
std::vector<int> lateCounts(const std::vector<Phase>& phases) {
  AudioCaptureClock clock(kLate);
  std::vector<int> late;
  uint64_t arrival = 0;
  bool first = true;
  for (const Phase& phase : phases) {
    int count = 0;
    for (int i = 0; i < phase.count; ++i) {
      if (!first) arrival += i == 0 && phase.pauseNs ? phase.pauseNs : phase.stepNs;
      first = false;
      const uint64_t captured = clock.capturedAt(arrival, phase.durationNs);
      EXPECT_LE(captured, arrival) << "captured after it arrived";
      count += arrival - captured > kLate;
    }
    late.push_back(count);
  }
  return late;
}

TEST(AudioCaptureClockTest, AudioThatArrivesLateIsOldAndAudioThatComesAsItPlaysIsNot) {
  const Phase steady{.count = 100, .stepNs = 10 * kMs};  // one second as it plays
  const struct {
    std::string name;
    std::vector<Phase> phases;
    std::vector<int> late;  // per phase
  } cases[] = {
      {.name = "as it plays, for a minute", .phases = {{6000, 10 * kMs}}, .late = {0}},
      {.name = "uneven arrivals: two at once, then a wait",
       .phases = {steady, {2, 0}, {1, 20 * kMs}, steady},
       .late = {0, 0, 0, 0}},
      {.name = "a source whose clock runs 0.1 % slow, for ten minutes",
       .phases = {{60000, 10'010 * kUs}},
       .late = {0}},
      {.name = "a source whose clock runs 1 % fast: audio comes early, never old",
       .phases = {{6000, 9'900 * kUs}},
       .late = {0}},
      // Our process stopped for 5 s: the server kept recording and sends it
      // all at once. The backlog's last half second passes (4.99 s - 9.92 ms
      // per buffer falls to 0.5 s after 454 buffers), and so does all after.
      {.name = "stopped 5 s, then the backlog in 50 ms",
       .phases = {steady, {500, 100 * kUs, 10 * kMs, 5010 * kMs}, steady},
       .late = {0, 454, 0}},
      // The same backlog in buffers of 85 ms (a long read split in pieces).
      {.name = "stopped 5 s, then the backlog in long buffers",
       .phases = {steady, {59, 100 * kUs, 85 * kMs, 5010 * kMs}, steady},
       .late = {0, 53, 0}},
      // A frozen server that renders the missed 5 s as it comes back, at
      // 2.5 times the rate it plays: the backlog takes 3 s of our time to
      // catch up, and is old until its last half second.
      {.name = "a frozen server catching up at 2.5 times the rate",
       .phases = {steady, {800, 4 * kMs, 10 * kMs, 5004 * kMs}, steady},
       .late = {0, 747, 0}},
      // Twenty seconds stopped and a server that kept only ten: the audio
      // after the backlog comes as it plays yet looks ten seconds old. It is
      // a skip: once a window of it has caught up no faster than it plays,
      // the rule starts again (the first window held the backlog too).
      {.name = "a backlog with a skip in it",
       .phases = {steady, {1000, 100 * kUs, 10 * kMs, 20010 * kMs}, {300, 10 * kMs}},
       .late = {0, 1000, 90}},
      // A source that sent nothing for 3 s: its first buffer cannot be told
      // from a backlog's; half a second as it plays says it is fresh. The
      // price of this rule: that half second is lost.
      {.name = "silence, then audio as it plays",
       .phases = {steady, {100, 10 * kMs, 10 * kMs, 3000 * kMs}},
       .late = {0, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lateCounts(c.phases), c.late);
  }
}

}  // namespace
}  // namespace sky
