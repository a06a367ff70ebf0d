/*
 * Runs grabRowBands over a table of changed areas on a picture 1080 rows high and compares the
 * bands of rows it returns; no X server is needed.
 */
#include "platform/x11/x11_screen_grabber.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

using Bands = std::vector<std::pair<int32_t, int32_t>>;

TEST(GrabRowBandsTest, GrabsTheRowsTheDamageTouchesOrAllWhenThatIsMost) {
  struct Case {
    const char* name;
    ChangedArea changed;
    // Each band is its first row and the row after its last: 64 rows from 400 give {400, 464}. The
    // gap from 110 to 120 is merged away, and 500 + 400 changed rows out of 1080 become the whole
    // height.
    Bands expected;
  };
  const Case cases[] = {
      {"whole", ChangedArea::whole(), {{0, 1080}}},
      {"nothing", ChangedArea(), {}},
      {"one square: its rows", ChangedArea::of({{500, 400, 64, 64}}), {{400, 464}}},
      {"two apart, sorted",
       ChangedArea::of({{0, 900, 10, 10}, {700, 100, 64, 64}}),
       {{100, 164}, {900, 910}}},
      {"overlapping rows merge",
       ChangedArea::of({{0, 100, 10, 50}, {900, 120, 10, 50}}),
       {{100, 170}}},
      {"a few rows apart merge",
       ChangedArea::of({{0, 100, 10, 10}, {900, 120, 10, 10}}),
       {{100, 130}}},
      {"clipped to the area", ChangedArea::of({{0, 1050, 10, 100}}), {{1050, 1080}}},
      {"most of the rows: all", ChangedArea::of({{0, 0, 10, 500}, {0, 600, 10, 400}}), {{0, 1080}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grabRowBands(c.changed, 1080), c.expected);
  }
}

}  // namespace
}  // namespace sky
