/*
 * Checks the record of which parts of a picture changed, and the rectangle arithmetic under it.
 * add() gathers rectangles and drops covered ones, and past a fixed number the list collapses into
 * one bounding rectangle. This may report too much as changed, but never too little. A separate
 * "whole" state stands for everything, whatever the picture size, and bounds() turns it into a
 * rectangle by means of the frame it is given.
 */
#include "base/changed_area.h"

#include <gtest/gtest.h>

#include <vector>

namespace sky {
namespace {

TEST(ChangedAreaTest, AddingKeepsEveryChangeAndDropsWhatIsCovered) {
  struct Case {
    const char* name;
    std::vector<Rect> added;
    std::vector<Rect> expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"empty rectangles add nothing", {{5, 5, 0, 4}, {5, 5, 4, -1}}, {}},
      {"two apart stay two", {{0, 0, 4, 4}, {10, 10, 4, 4}}, {{0, 0, 4, 4}, {10, 10, 4, 4}}},
      {"one inside another adds nothing", {{0, 0, 10, 10}, {2, 2, 3, 3}}, {{0, 0, 10, 10}}},
      {"a larger one replaces those it covers",
       {{2, 2, 3, 3}, {20, 0, 2, 2}, {0, 0, 10, 10}},
       {{20, 0, 2, 2}, {0, 0, 10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangedArea area;
    for (const Rect& r : c.added) area.add(r);
    EXPECT_EQ(area.rects(), c.expected);
    EXPECT_EQ(area.empty(), c.expected.empty());
  }
}

TEST(ChangedAreaTest, TooManyRectanglesBecomeTheirBoundsAndStillCoverEveryChange) {
  ChangedArea area;
  std::vector<Rect> added;
  // The <= adds one rectangle more than the limit, which triggers the collapse. The last one, at i
  // = 16, starts at (160, 80) and is 2 by 2, which gives bounds of 162 by 82.
  for (int i = 0; i <= static_cast<int>(ChangedArea::kMaxRects); ++i) {
    added.push_back({i * 10, i * 5, 2, 2});
    area.add(added.back());
  }
  ASSERT_EQ(area.rects().size(), 1u);
  EXPECT_EQ(area.rects()[0], (Rect{0, 0, 162, 82}));
  for (const Rect& r : added) EXPECT_TRUE(area.intersects(r));
}

TEST(ChangedAreaTest, WholeCoversEverythingAndAbsorbsLaterChanges) {
  ChangedArea area = ChangedArea::of({0, 0, 4, 4});
  area.add(ChangedArea::whole());
  area.add(Rect{50, 50, 2, 2});
  EXPECT_TRUE(area.isWhole());
  EXPECT_FALSE(area.empty());
  // The whole state lists no rectangles although it is not empty, so a caller has to ask isWhole()
  // before it reads rects().
  EXPECT_TRUE(area.rects().empty());
  EXPECT_TRUE(area.intersects({1000, 1000, 1, 1}));
  EXPECT_FALSE(area.intersects({1000, 1000, 0, 1}));
  EXPECT_EQ(area.bounds({0, 0, 1920, 1080}), (Rect{0, 0, 1920, 1080}));
}

TEST(ChangedAreaTest, IntersectsOnlyTheChangedRectangles) {
  ChangedArea area;
  area.add(Rect{0, 0, 16, 16});
  area.add(Rect{64, 32, 8, 8});
  // {15, 15, 16, 16} shares a single pixel with the first rectangle, while {16, 0, 16, 16} only
  // touches its edge. {32, 32, 16, 16} lies within the 72 by 40 bounds but in the gap between the
  // two, so the test must go by rectangle and not by bounds.
  EXPECT_TRUE(area.intersects({15, 15, 16, 16}));
  EXPECT_TRUE(area.intersects({70, 38, 16, 16}));
  EXPECT_FALSE(area.intersects({16, 0, 16, 16}));
  EXPECT_FALSE(area.intersects({32, 32, 16, 16}));
  EXPECT_FALSE(ChangedArea().intersects({0, 0, 100, 100}));
  EXPECT_EQ(area.bounds({0, 0, 1920, 1080}), (Rect{0, 0, 72, 40}));
  EXPECT_EQ(ChangedArea().bounds({0, 0, 1920, 1080}), Rect{});
}

TEST(RectMathTest, BoundingAndIntersectionIgnoreEmptyRectangles) {
  EXPECT_EQ(boundingRect({0, 0, 2, 2}, {10, 10, 2, 2}), (Rect{0, 0, 12, 12}));
  EXPECT_EQ(boundingRect({}, {3, 3, 2, 2}), (Rect{3, 3, 2, 2}));
  EXPECT_EQ(boundingRect({3, 3, 2, 2}, {9, 9, 0, 5}), (Rect{3, 3, 2, 2}));
  EXPECT_EQ(intersection({0, 0, 10, 10}, {5, -5, 10, 10}), (Rect{5, 0, 5, 5}));
  EXPECT_TRUE(intersection({0, 0, 10, 10}, {10, 0, 5, 5}).empty());
}

}  // namespace
}  // namespace sky
