// Which macroblocks of a still picture are refined below the floor: sharp
// edges and flat areas, not soft texture, and only inside the area.
#include "platform/x264/refinement_offsets.h"

#include <gtest/gtest.h>
#include <x264.h>

#include <functional>
#include <string>

#include "painted_picture.h"

namespace sky {
namespace {

constexpr float kElsewhere = 18;

// Offsets of a picture painted by `luma(x, y)`, as "r" (refined) or "-".
std::string refined(int width, int height, const std::function<int(int, int)>& luma,
                    const std::vector<uint8_t>* area = nullptr) {
  PixelBufferRef f = test::paintedPicture(width, height, luma);
  std::vector<float> offsets;
  refinementOffsets(*f, area, -1, kElsewhere, offsets);
  std::string s;
  for (float o : offsets) {
    EXPECT_TRUE(o == -1 || o == kElsewhere) << o;
    s += o == -1 ? 'r' : '-';
  }
  return s;
}

TEST(RefinementOffsetsTest, SharpEdgesAndFlatAreasAreRefinedSoftTextureIsNot) {
  struct Case {
    const char* name;
    std::function<int(int, int)> luma;
    const char* expected;  // the three macroblocks of a 48x16 picture
  };
  const Case cases[] = {
      {"flat", [](int, int) { return 200; }, "rrr"},
      {"a gradient of one level every 3 samples", [](int x, int y) { return (x + y) / 3; }, "---"},
      {"a stroke in the middle macroblock, on a gradient",
       [](int x, int) { return x >= 20 && x < 23 ? 30 : 150 + x / 3; }, "-r-"},
      {"a step just below an edge, across macroblocks",
       [](int x, int) { return x < 24 ? 100 : 100 + kSharpStep - 1; }, "r-r"},
      {"a step of an edge, in the middle macroblock's rows",
       [](int x, int y) { return x >= 16 && x < 32 && y >= 8 ? 100 + kSharpStep : 100 + (x & 1); },
       "-r-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refined(48, 16, c.luma), c.expected);
  }
}

TEST(RefinementOffsetsTest, OnlyTheAreaIsRefinedAndPartialMacroblocksAreJudgedByTheirPixels) {
  // 40x20: three columns, two rows; the last column and row stick out.
  const auto flat = [](int, int) { return 90; };
  const std::vector<uint8_t> area{X264_MBINFO_CONSTANT, 0, 0, 0, X264_MBINFO_CONSTANT, 0};
  EXPECT_EQ(refined(40, 20, flat, &area), "-rrr-r");
  EXPECT_EQ(refined(40, 20, flat), "rrrrrr");
  // A gradient whose steps fall only in the part outside the picture's last column.
  EXPECT_EQ(refined(40, 20, [](int x, int y) { return x < 40 ? 90 + y : 0; }), "------");
}

}  // namespace
}  // namespace sky
