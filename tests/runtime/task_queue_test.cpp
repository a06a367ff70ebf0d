// Queue affinity is checked in every build: state of one queue touched from
// elsewhere ends the process with a message, release builds included.
#include "runtime/task_queue.h"

#include <gtest/gtest.h>

#include "fakes/manual_task_queue.h"

namespace sky::test {
namespace {

TEST(TaskQueueTest, AssertCurrentPassesOnTheQueueAndAbortsOffIt) {
  FakeClock clock;
  ManualTaskQueue queue(clock);
  ManualTaskQueue other(clock);
  bool ran = false;
  queue.post([&] {
    queue.assertCurrent();
    ran = true;
  });
  queue.runUntilIdle();
  EXPECT_TRUE(ran);

  EXPECT_DEATH(queue.assertCurrent(), "called off its queue");
  // Inside a task of another queue is off this one too.
  other.post([&] { EXPECT_DEATH(queue.assertCurrent(), "called off its queue"); });
  other.runUntilIdle();
}

}  // namespace
}  // namespace sky::test
