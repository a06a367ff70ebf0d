/*
 * Checks on its own, with no real timer, how LinkWatch answers stream states with orders for a
 * timer. A pause arms the timer only after streaming was seen, and streaming again disarms it.
 * Each case feeds its states in order and then lets the timer go off.
 */
#include "platform/pipewire/pipewire_link_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace sky {
namespace {

using State = LinkWatch::State;
using Timer = LinkWatch::Timer;

// A stream's states in order, what the watch does with the timer at each,
// and whether the timer going off after the last ends the stream.
TEST(LinkWatch, APauseAfterStreamingHasTheLimitToEndIn) {
  struct Step {
    State state;
    Timer timer;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool endsWhenTheTimerGoesOff;
  } cases[] = {
      {"paused before the first link", {{State::kPaused, Timer::kLeave}}, false},
      {"linked and streaming",
       {{State::kPaused, Timer::kLeave}, {State::kStreaming, Timer::kLeave}},
       false},
      {"the link went",
       {{State::kPaused, Timer::kLeave},
        {State::kStreaming, Timer::kLeave},
        {State::kPaused, Timer::kArm}},
       true},
      {"linked again in time",
       {{State::kStreaming, Timer::kLeave},
        {State::kPaused, Timer::kArm},
        {State::kStreaming, Timer::kDisarm}},
       false},
      {"pauses in a row keep the first limit",
       {{State::kStreaming, Timer::kLeave},
        {State::kPaused, Timer::kArm},
        {State::kPaused, Timer::kLeave}},
       true},
      {"gone again after a new link",
       {{State::kStreaming, Timer::kLeave},
        {State::kPaused, Timer::kArm},
        {State::kStreaming, Timer::kDisarm},
        {State::kPaused, Timer::kArm}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new watch for each case, since its answers depend on the states it has seen before.
    LinkWatch watch;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // A second pause in a row must answer kLeave: arming again would push the limit back.
      EXPECT_EQ(watch.onState(c.steps[i].state), c.steps[i].timer) << "step " << i;
    }
    // Called even where the timer was never armed or was disarmed; it must then not end the
    // stream.
    EXPECT_EQ(watch.timerFired(), c.endsWhenTheTimerGoesOff);
  }
}

}  // namespace
}  // namespace sky
