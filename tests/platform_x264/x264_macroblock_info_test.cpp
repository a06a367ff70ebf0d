// Which macroblocks a changed area touches, as x264's hints say it.
#include "platform/x264/x264_macroblock_info.h"

#include <gtest/gtest.h>

#include <string>

namespace sky {
namespace {

// The map as rows of '.' (constant) and '#' (changed), for readable cases.
std::string picture(const std::vector<uint8_t>& info, int columns) {
  std::string rows;
  for (size_t i = 0; i < info.size(); ++i) {
    // A value that is neither hint shows as '?', which no expected picture contains, so a stale or
    // stray byte fails the comparison.
    rows += info[i] == X264_MBINFO_CONSTANT ? '.' : info[i] == 0 ? '#' : '?';
    if ((i + 1) % size_t(columns) == 0) rows += '\n';
  }
  return rows;
}

TEST(X264MacroblockInfoTest, MarksEveryMacroblockTheAreaTouches) {
  struct Case {
    const char* name;
    Size size;
    std::vector<Rect> rects;
    const char* expected;
  };
  // A rectangle's right and bottom ends are exclusive. x 15 with width 18 covers pixels 15 to 32,
  // so columns 0 to 2, but x 16 with width 32 ends at pixel 47 and leaves column 3 constant.
  const Case cases[] = {
      {.name = "nothing changed", .size = {64, 32}, .rects = {}, .expected = "....\n....\n"},
      {.name = "one pixel",
       .size = {64, 32},
       .rects = {{.x = 17, .y = 31, .width = 1, .height = 1}},
       .expected = "....\n.#..\n"},
      {.name = "across macroblock edges",
       .size = {64, 48},
       .rects = {{.x = 15, .y = 15, .width = 18, .height = 2}},
       .expected = "###.\n###.\n....\n"},
      {.name = "edges exactly on macroblock bounds",
       .size = {64, 32},
       .rects = {{.x = 16, .y = 0, .width = 32, .height = 16}},
       .expected = ".##.\n....\n"},
      {.name = "two rectangles",
       .size = {64, 32},
       .rects = {{.x = 0, .y = 0, .width = 2, .height = 2},
                 {.x = 60, .y = 20, .width = 2, .height = 2}},
       .expected = "#...\n...#\n"},
      {.name = "odd size: the last column and row stick out of the frame",
       .size = {50, 34},
       .rects = {{.x = 49, .y = 33, .width = 1, .height = 1}},
       .expected = "....\n....\n...#\n"},
      {.name = "clipped to the frame",
       .size = {50, 34},
       .rects = {{.x = -100, .y = -100, .width = 101, .height = 101},
                 {.x = 48, .y = 0, .width = 1000, .height = 1}},
       .expected = "#..#\n....\n....\n"},
      {.name = "wholly outside the frame",
       .size = {64, 32},
       .rects = {{.x = 64, .y = 0, .width = 16, .height = 16},
                 {.x = 0, .y = -16, .width = 64, .height = 16}},
       .expected = "....\n....\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangedArea area;
    // The area is not told the frame's size, so clipping is up to fillMacroblockInfo: -100 with
    // width 101 leaves pixel 0 alone, and the rectangle marks one macroblock.
    for (const Rect& r : c.rects) area.add(r);
    // Both the length and the values are wrong for these frames, so the call has to resize the map
    // and overwrite it.
    std::vector<uint8_t> info = {7, 7, 7};  // whatever a previous frame left
    ASSERT_TRUE(fillMacroblockInfo(area, c.size, info));
    // Rounds up so that partial macroblocks count: 50x34 gives 65 / 16 = 4 columns and 49 / 16 = 3
    // rows.
    const int columns = (c.size.width + 15) / 16;
    EXPECT_EQ(info.size(), size_t(columns) * size_t((c.size.height + 15) / 16));
    EXPECT_EQ(picture(info, columns), c.expected);
  }
}

// False means the caller has no map to hand on. The old contents must survive both refusals, so
// the vector must not be cleared before the checks.
TEST(X264MacroblockInfoTest, AWholeAreaOrAnEmptyFrameGivesNoHints) {
  std::vector<uint8_t> info = {1, 2, 3};
  EXPECT_FALSE(fillMacroblockInfo(ChangedArea::whole(), {64, 32}, info));
  EXPECT_FALSE(fillMacroblockInfo(ChangedArea(), {0, 32}, info));
  EXPECT_EQ(info, (std::vector<uint8_t>{1, 2, 3})) << "left alone";
}

}  // namespace
}  // namespace sky
