/*
 * Replays timed scenarios against a GrabPacer on made-up times, so no test sleeps or needs an X
 * server. Each step feeds the pacer at most one event and then asks it to decide at that same
 * time. The steps of a scenario share one pacer, so an expected answer depends on all the steps
 * before it.
 */
#include "platform/x11/grab_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace sky {
namespace {

constexpr uint64_t kMs = 1'000'000;

// One step of a scenario: something happens at `at`, then the pacer is asked.
enum class Event { kNothing, kDamage, kGrabbed, kDeferred };
struct Step {
  uint64_t at;
  Event event;
  GrabKind expectKind;
  // An absolute time on the same scale as `at`, not a delay: after a grab at 1000 ms, a still
  // screen is next checked at 2000 ms.
  uint64_t expectNextCheck = 0;  // checked when expectKind is kNone
};

void play(GrabPacer& pacer, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.at / kMs << " ms");
    // Damage is reported without a time; the pacer gets the time from decide() below.
    if (s.event == Event::kDamage) pacer.onDamage();
    if (s.event == Event::kGrabbed) pacer.onGrabbed(s.at);
    if (s.event == Event::kDeferred) pacer.onGrabDeferred(s.at);
    const GrabDecision d = pacer.decide(s.at);
    EXPECT_EQ(d.kind, s.expectKind);
    if (s.expectKind == GrabKind::kNone) {
      EXPECT_EQ(d.nextCheckNs, s.expectNextCheck);
    }
  }
}

TEST(GrabPacerTest, FirstGrabAtOnceThenOnlyDamageOrTheSlowFallback) {
  GrabPacer pacer({.minimumIntervalNs = 100 * kMs});
  play(pacer, {
                  {0, Event::kNothing, GrabKind::kFirst},
                  {0, Event::kGrabbed, GrabKind::kNone, 1000 * kMs},
                  // A static screen: nothing until the fallback second is over.
                  {999 * kMs, Event::kNothing, GrabKind::kNone, 1000 * kMs},
                  {1000 * kMs, Event::kNothing, GrabKind::kFallback},
                  {1000 * kMs, Event::kGrabbed, GrabKind::kNone, 2000 * kMs},
              });
}

TEST(GrabPacerTest, DamageIsCoalescedAndHeldToTheMinimumInterval) {
  // The last grab at 0 plus 100 ms makes both damage reports wait for 100 ms; the second, at 50
  // ms, does not push that back. At 700 ms the interval since the grab at 100 ms is long over.
  GrabPacer pacer({.minimumIntervalNs = 100 * kMs});
  play(pacer, {
                  {0, Event::kGrabbed, GrabKind::kNone, 1000 * kMs},
                  {10 * kMs, Event::kDamage, GrabKind::kNone, 100 * kMs},
                  {50 * kMs, Event::kDamage, GrabKind::kNone, 100 * kMs},
                  {100 * kMs, Event::kNothing, GrabKind::kDamage},
                  // One grab covers both reports.
                  {100 * kMs, Event::kGrabbed, GrabKind::kNone, 1100 * kMs},
                  // Damage long after the last grab is grabbed at once.
                  {700 * kMs, Event::kDamage, GrabKind::kDamage},
              });
}

TEST(GrabPacerTest, ADeferredGrabKeepsWhatItOwesAndRetriesWithoutSpinning) {
  {
    SCOPED_TRACE("the first frame, with no rate limit");
    // With an interval of 0, only kRetryNs keeps the pacer from asking for the put-off grab again
    // at once.
    GrabPacer pacer({.minimumIntervalNs = 0});
    play(pacer, {
                    {0, Event::kDeferred, GrabKind::kNone, GrabPacer::kRetryNs},
                    {GrabPacer::kRetryNs, Event::kNothing, GrabKind::kFirst},
                });
  }
  {
    SCOPED_TRACE("damage, limited to ten grabs a second");
    // Put off at 200 ms, the grab is due again at 300 ms, although the last real grab was at 0.
    // The damage is not reported a second time, so the pacer must remember it.
    GrabPacer pacer({.minimumIntervalNs = 100 * kMs});
    play(pacer, {
                    {0, Event::kGrabbed, GrabKind::kNone, 1000 * kMs},
                    {200 * kMs, Event::kDamage, GrabKind::kDamage},
                    {200 * kMs, Event::kDeferred, GrabKind::kNone, 300 * kMs},
                    {300 * kMs, Event::kNothing, GrabKind::kDamage},
                });
  }
}

}  // namespace
}  // namespace sky
