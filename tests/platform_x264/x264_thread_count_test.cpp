#include "platform/x264/x264_thread_count.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <climits>
#include <thread>

namespace sky {
namespace {

TEST(X264ThreadCountTest, MeasuredCountNeverBeyondTheUsableCpus) {
  struct Case {
    const char* name;
    unsigned usableCpus;
    int threads;
  };
  const Case cases[] = {
      {"unknown: one thread", 0, 1},
      {"one CPU", 1, 1},
      {"a two-core machine or CI runner", 2, 2},
      {"three CPUs: the measured count", 3, 3},
      {"four CPUs: still the measured count", 4, 3},
      {"many cores: more threads only cost", 16, 3},
      {"an absurd count", UINT_MAX, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x264ThreadCount(c.usableCpus), c.threads);
  }
}

// The mask, not the machine: a process pinned to one CPU of many counts one.
TEST(X264ThreadCountTest, UsableCpusAreTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int first = [&] {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all)) return cpu;
    return -1;
  }();
  ASSERT_GE(first, 0);
  EXPECT_EQ(usableCpuCount(), static_cast<unsigned>(CPU_COUNT(&all)));

  // On a thread of its own, so that the test process keeps its mask.
  unsigned pinned = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = usableCpuCount();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace sky
