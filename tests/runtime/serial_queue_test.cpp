/*
 * Checks SerialQueue for order, thread identity, thread names, delays and repeating timers, and
 * BackgroundExecutor for plain and delayed tasks. In each test a task changes local variables
 * through Latch::update while the test thread blocks in Latch::waitFor until it sees the change.
 * Timing checks compare against lower bounds only, so a slow machine does not fail them unless a
 * wait runs out.
 */
#include "runtime/serial_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/background_executor.h"
#include "runtime/clock.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// Waits, with a generous bound, until `predicate` holds under the mutex.
class Latch {
 public:
  // The predicate is checked before the first sleep, so a change made before the call is not
  // missed. When the bound passes, the result is what the predicate says then.
  template <typename F>
  bool waitFor(F predicate, std::chrono::milliseconds bound = 5000ms) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, predicate);
  }
  // Changes state under the lock, then wakes the waiter.
  template <typename F>
  void update(F change) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  }
  // Public so that a test can also hold it while it reads several values that tasks may still
  // change.
  std::mutex mutex;
  std::condition_variable changed;
};

TEST(SerialQueueTest, RunsPostedTasksInOrderOnItsOwnThread) {
  Latch latch;
  SerialQueue queue("test.order");
  std::vector<int> order;
  bool allOnQueue = true;
  for (int i = 0; i < 1000; ++i) {
    queue.post([&, i] {
      latch.update([&] {
        allOnQueue = allOnQueue && queue.isCurrent();
        order.push_back(i);
      });
    });
  }
  ASSERT_TRUE(latch.waitFor([&] { return order.size() == 1000; }));
  // Read without the lock: the wait above saw all 1000 entries under it, and no task is left to
  // write.
  EXPECT_TRUE(allOnQueue);
  EXPECT_FALSE(queue.isCurrent());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

TEST(SerialQueueTest, ThreadIsNamedAfterTheQueueKeepingTheEndOfLongNames) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"cursor", "cursor"},
      {"exactly.15.char", "exactly.15.char"},
      {"com.skylantern.capture", "lantern.capture"},
  };
  // A Linux thread name holds 15 characters and a terminating zero. The last name has 22, so its
  // first 7, "com.sky", are dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Latch latch;
    SerialQueue queue(c.name);
    std::string shown;
    queue.post([&] {
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      latch.update([&] { shown = buffer; });
    });
    ASSERT_TRUE(latch.waitFor([&] { return !shown.empty(); }));
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(SerialQueueTest, PostAfterWaitsAtLeastTheDelay) {
  Latch latch;
  SerialQueue queue("test.after");
  // Taken before the post, so the measured time covers the whole delay and can only come out
  // longer.
  uint64_t start = nowNs();
  uint64_t ranAt = 0;
  queue.postAfter(50ms, [&] { latch.update([&] { ranAt = nowNs(); }); });
  ASSERT_TRUE(latch.waitFor([&] { return ranAt != 0; }));
  EXPECT_GE(ranAt - start, 50'000'000u);
}

TEST(SerialQueueTest, RepeatingTimerFiresFirstThenEveryPeriodUntilCancelled) {
  Latch latch;
  SerialQueue queue("test.timer");
  std::vector<uint64_t> fires;
  uint64_t start = nowNs();
  auto timer = queue.startRepeating(
      60ms, 20ms, [&] { latch.update([&] { fires.push_back(nowNs() - start); }); });
  // The fifth fire is due at 60 + 4 * 20 = 140 ms, well within the default bound.
  ASSERT_TRUE(latch.waitFor([&] { return fires.size() >= 5; }));
  // Cancel on the queue, so no tick can be under way when it returns.
  bool cancelled = false;
  queue.post([&] {
    timer->cancel();
    latch.update([&] { cancelled = true; });
  });
  ASSERT_TRUE(latch.waitFor([&] { return cancelled; }));
  size_t firesAtCancel;
  {
    std::lock_guard lock(latch.mutex);
    firesAtCancel = fires.size();
    EXPECT_GE(fires[0], 60'000'000u);
    // Deadlines follow each other by the period: the n-th fire is never early.
    for (size_t i = 1; i < fires.size(); ++i) EXPECT_GE(fires[i], 60'000'000u + i * 20'000'000u);
  }
  // Wait for a few periods on the queue itself, then look again.
  bool waited = false;
  // 100 ms spans five periods of 20 ms, so a timer that still ran would have added to fires by
  // then.
  queue.postAfter(100ms, [&] { latch.update([&] { waited = true; }); });
  ASSERT_TRUE(latch.waitFor([&] { return waited; }));
  std::lock_guard lock(latch.mutex);
  EXPECT_EQ(fires.size(), firesAtCancel);
}

TEST(BackgroundExecutorTest, RunsTasksAndDelayedTasks) {
  Latch latch;
  BackgroundExecutor executor(2);
  int ran = 0;
  uint64_t start = nowNs();
  uint64_t delayedAt = 0;
  executor.post([&] { latch.update([&] { ++ran; }); });
  // The start time was taken before this post, so the 30 ms bound holds however late the task
  // runs.
  executor.postAfter(30ms, [&] { latch.update([&] { delayedAt = nowNs(); }); });
  ASSERT_TRUE(latch.waitFor([&] { return ran == 1 && delayedAt != 0; }));
  EXPECT_GE(delayedAt - start, 30'000'000u);
}

}  // namespace
}  // namespace sky
