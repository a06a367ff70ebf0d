// The lift that holds a key frame's smooth macroblocks to the floor: x264's
// variance-based offset, and only where it would lower the quantiser.
#include "platform/x264/floor_lift.h"

#include <gtest/gtest.h>

#include <functional>

#include "painted_picture.h"

namespace sky {
namespace {

using test::paintedPicture;

TEST(FloorLiftTest, TheOffsetIsX264sVarianceOffset) {
  struct Case {
    const char* name;
    std::function<int(int, int)> luma;
    float expected;  // strength 1
  };
  const Case cases[] = {
      // No AC energy: log2(1) = 0.
      {"flat", [](int, int) { return 77; }, -1.0397f * 14.427f},
      // 128 samples of 255 and 128 of 0: 128 * 255^2 - (128 * 255)^2 / 256 = 4161600.
      {"stripes of 0 and 255", [](int x, int) { return x % 2 ? 255 : 0; },
       1.0397f * (21.9887f - 14.427f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PixelBufferRef f = paintedPicture(16, 16, c.luma);
    EXPECT_NEAR(varianceQuantiserOffset(*f, 0, 0, 1.0f), c.expected, 0.01f);
    EXPECT_NEAR(varianceQuantiserOffset(*f, 0, 0, 0.5f), c.expected / 2, 0.01f);
  }
  // Past the edge the last row and column repeat: a 20x20 picture's second
  // column holds 4 real columns of stripes, repeated to 16.
  PixelBufferRef cut =
      paintedPicture(20, 20, [](int x, int y) { return x >= 16 && y % 2 ? 255 : 0; });
  PixelBufferRef whole = paintedPicture(16, 16, [](int, int y) { return y % 2 ? 255 : 0; });
  EXPECT_NEAR(varianceQuantiserOffset(*cut, 1, 0, 1.0f),
              varianceQuantiserOffset(*whole, 0, 0, 1.0f), 0.01f);
}

TEST(FloorLiftTest, LiftsOnlyTheMacroblocksX264WouldTakeBelowTheFloor) {
  // Three macroblocks: flat, stripes, and flat again but already offset.
  PixelBufferRef f =
      paintedPicture(48, 16, [](int x, int) { return x >= 16 && x < 32 && x % 2 ? 255 : 0; });
  std::vector<float> offsets{0, 0, -51};
  liftToFloor(*f, 1.0f, offsets);
  EXPECT_NEAR(offsets[0], 1.0397f * 14.427f, 0.01f);
  EXPECT_EQ(offsets[1], 0) << "x264 raises a busy macroblock itself";
  EXPECT_EQ(offsets[2], -51) << "a refined macroblock keeps its offset";
}

}  // namespace
}  // namespace sky
