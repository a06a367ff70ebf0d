#include "platform/x11/x11_screen_grabber.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

using Bands = std::vector<std::pair<int32_t, int32_t>>;

ChangedArea areaOf(std::initializer_list<Rect> rects) {
  ChangedArea area;
  for (const Rect& r : rects) area.add(r);
  return area;
}

TEST(GrabRowBandsTest, GrabsTheRowsTheDamageTouchesOrAllWhenThatIsMost) {
  struct Case {
    const char* name;
    ChangedArea changed;
    Bands expected;
  };
  const Case cases[] = {
      {"whole", ChangedArea::whole(), {{0, 1080}}},
      {"nothing", ChangedArea(), {}},
      {"one square: its rows", areaOf({{500, 400, 64, 64}}), {{400, 464}}},
      {"two apart, sorted",
       areaOf({{0, 900, 10, 10}, {700, 100, 64, 64}}),
       {{100, 164}, {900, 910}}},
      {"overlapping rows merge", areaOf({{0, 100, 10, 50}, {900, 120, 10, 50}}), {{100, 170}}},
      {"a few rows apart merge", areaOf({{0, 100, 10, 10}, {900, 120, 10, 10}}), {{100, 130}}},
      {"clipped to the area", areaOf({{0, 1050, 10, 100}}), {{1050, 1080}}},
      {"most of the rows: all", areaOf({{0, 0, 10, 500}, {0, 600, 10, 400}}), {{0, 1080}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grabRowBands(c.changed, 1080), c.expected);
  }
}

}  // namespace
}  // namespace sky
