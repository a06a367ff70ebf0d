// The escalation of a capturer's stop: each step's action in order, each
// waited on for its patience, and nothing more once the capturer has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "compare/stop_plan.h"

namespace sky::compare {
namespace {

using namespace std::chrono_literals;

// A capturer that ends once it has been sent `endsAfter` actions.
struct FakeCapturer {
  size_t endsAfter;
  std::vector<StopAction> sent;
  std::vector<std::chrono::milliseconds> waits;

  Escalation stop(const StopPlan& plan) {
    return escalateStop(
        plan, [&](StopAction a) { sent.push_back(a); },
        [&](std::chrono::milliseconds patience) {
          waits.push_back(patience);
          return sent.size() >= endsAfter;
        });
  }
};

TEST(StopPlanTest, EscalatesStepByStepUntilTheCapturerEnds) {
  const StopPlan plan = ffmpegStopPlan();
  struct Case {
    size_t endsAfter;
    std::vector<StopAction> sent;
    const char* name;
  };
  const Case cases[] = {
      {0, {}, "itself"},
      {1, {StopAction::kQuitCommand}, "quit"},
      {3, {StopAction::kQuitCommand, StopAction::kInterrupt, StopAction::kTerminate}, "terminate"},
      {4,
       {StopAction::kQuitCommand, StopAction::kInterrupt, StopAction::kTerminate,
        StopAction::kKill},
       "kill"},
      {99,
       {StopAction::kQuitCommand, StopAction::kInterrupt, StopAction::kTerminate,
        StopAction::kKill},
       "outlived-kill"},
  };
  for (const Case& c : cases) {
    FakeCapturer capturer{.endsAfter = c.endsAfter};
    const Escalation e = capturer.stop(plan);
    EXPECT_EQ(capturer.sent, c.sent) << c.name;
    EXPECT_EQ(e.ended, c.endsAfter <= plan.size()) << c.name;
    EXPECT_STREQ(escalationName(plan, e), c.name);
    // The first look does not wait; then each action its own step's patience.
    ASSERT_EQ(capturer.waits.size(), c.sent.size() + 1) << c.name;
    EXPECT_EQ(capturer.waits[0], 0ms);
    for (size_t i = 0; i < c.sent.size(); ++i) EXPECT_EQ(capturer.waits[i + 1], plan[i].patience);
  }
}

// Each plan asks politely first and ends with a kill, and gives the polite
// request time enough that a peer flushing its encoder is not cut short.
TEST(StopPlanTest, EveryPlanStartsPolitelyWithAGenerousWaitAndEndsWithAKill) {
  for (const StopPlan& plan : {ffmpegStopPlan(), gstreamerStopPlan(), helperStopPlan()}) {
    ASSERT_GE(plan.size(), 2u);
    EXPECT_NE(plan.front().action, StopAction::kTerminate);
    EXPECT_NE(plan.front().action, StopAction::kKill);
    EXPECT_GE(plan.front().patience, 10s);
    EXPECT_EQ(plan.back().action, StopAction::kKill);
  }
  EXPECT_EQ(ffmpegStopPlan().front().action, StopAction::kQuitCommand);
  EXPECT_EQ(gstreamerStopPlan().front().action, StopAction::kInterrupt);
}

}  // namespace
}  // namespace sky::compare
