/*
 * Checks that an ExitDeadline calls the exit function it was given once, with the code armed
 * first, and not at all when it is destroyed early or was never armed.
 */
#include "runtime/exit_deadline.h"

#include <gtest/gtest.h>

#include <optional>

#include "fakes/recording_exit.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using test::RecordingExit;

TEST(ExitDeadlineTest, EndsOnceWithTheFirstArmedCode) {
  RecordingExit exit;
  {
    ExitDeadline deadline(exit.fn());
    deadline.arm(10ms, 0);
    deadline.arm(0ms, 5);  // too late: the first one counts
    EXPECT_EQ(exit.waitForFirst(10s), std::optional<int>(0));
  }
  // Looked at after the destructor, so a second call made by then would show.
  EXPECT_EQ(exit.codes(), std::vector<int>{0});
}

TEST(ExitDeadlineTest, DestroyedBeforeItPassesItEndsNothing) {
  RecordingExit exit;
  {
    ExitDeadline deadline(exit.fn());
    deadline.arm(1h, 0);
  }
  { ExitDeadline unarmed(exit.fn()); }
  EXPECT_TRUE(exit.codes().empty());
}

}  // namespace
}  // namespace sky
