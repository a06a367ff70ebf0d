// Usage of a process tree read from /proc.
#include "compare/process_usage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace sky::compare {
namespace {

TEST(ProcessUsageTest, ParentFromStatText) {
  struct Case {
    const char* stat;
    std::optional<pid_t> parent;
  };
  const Case cases[] = {
      {.stat = "4242 (ffmpeg) S 17 4242 17 0 -1 4194560 2130 0 0 0 12 3", .parent = 17},
      // A command name may hold spaces and parentheses; the last ")" ends it.
      {.stat = "7 (a) S 99 (b)) R 3 7 7 0", .parent = 3},
      {.stat = "7 (noclose S 3", .parent = std::nullopt},
      {.stat = "7 (x) S", .parent = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(parentOfStat(c.stat), c.parent);
  }
}

TEST(ProcessUsageTest, TreeHoldsDescendantsOfEveryDepthAndNothingElse) {
  // 10 -> 11 -> 13 -> 14, 10 -> 12; 20 and 21 are unrelated, 1 is 10's parent.
  const std::vector<std::pair<pid_t, pid_t>> parents = {{14, 13}, {1, 0},   {10, 1},  {11, 10},
                                                        {20, 1},  {12, 10}, {13, 11}, {21, 20}};
  auto tree = processTree(10, parents);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree.front(), 10);
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(tree, (std::vector<pid_t>{10, 11, 12, 13, 14}));
  EXPECT_EQ(processTree(14, parents), std::vector<pid_t>{14});
}

TEST(ProcessUsageTest, ReadsALiveProcessAndNotAGoneOne) {
  EXPECT_TRUE(processTreeCpuNs(getpid()).has_value());
  const auto peak = peakResidentKb(getpid());
  ASSERT_TRUE(peak.has_value());
  EXPECT_GT(*peak, 0u);
  // Above the kernel's largest pid (2^22).
  EXPECT_EQ(processTreeCpuNs(5'000'000), std::nullopt);
  EXPECT_EQ(peakResidentKb(5'000'000), std::nullopt);
}

}  // namespace
}  // namespace sky::compare
