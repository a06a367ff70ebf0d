/*
 * Checks that two rectangles intersect only if they share at least one pixel, whichever of them is
 * asked.
 */
#include "base/geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace sky {
namespace {

TEST(RectTest, IntersectsOnlyWhereAreasOverlap) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Rect monitor{.x = 100, .y = 50, .width = 200, .height = 100};
  struct Case {
    const char* name;
    Rect other;
    bool expected;
  };
  // The monitor covers x 100 to 299 and y 50 to 149, so a rectangle starting at x = 300 is
  // outside. One at x = 91 with width 10 ends on column 100 and overlaps. In the last case x +
  // width exceeds int32_t, so the edges cannot be summed in 32 bits.
  const Case cases[] = {
      {"inside", {150, 60, 10, 10}, true},
      {"covering", {0, 0, 1000, 1000}, true},
      {"touching the right edge", {300, 50, 10, 10}, false},
      {"touching the bottom edge", {100, 150, 10, 10}, false},
      {"one pixel over the left edge", {91, 50, 10, 10}, true},
      {"empty inside", {150, 60, 0, 10}, false},
      {"negative size", {150, 60, -5, 10}, false},
      {"reaching past INT32_MAX", {kMax - 1, kMax - 1, kMax, kMax}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitor.intersects(c.other), c.expected);
    EXPECT_EQ(c.other.intersects(monitor), c.expected);
  }
}

}  // namespace
}  // namespace sky
