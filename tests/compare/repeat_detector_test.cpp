// New pictures and repeats in a decoded stream.
#include "compare/repeat_detector.h"

#include <gtest/gtest.h>

#include <vector>

namespace sky::compare {
namespace {

struct Step {
  const char* name;
  int32_t width;
  std::vector<uint8_t> rgb;  // one row
  bool isNew;
};

TEST(RepeatDetectorTest, NewPicturesAndRepeats) {
  const std::vector<uint8_t> base = {100, 100, 100, 50, 50, 50};
  // Refinement: every byte off by one (mean 1, below 2).
  const std::vector<uint8_t> refined = {101, 99, 101, 51, 49, 51};
  // Within 1 of the first picture, but 2 from the refinement: new, as the
  // picture before is the one compared with.
  const std::vector<uint8_t> moved = {99, 101, 99, 49, 51, 49};
  const Step steps[] = {
      {.name = "the first picture", .width = 2, .rgb = base, .isNew = true},
      {.name = "the same again", .width = 2, .rgb = base, .isNew = false},
      {.name = "a refinement of it", .width = 2, .rgb = refined, .isNew = false},
      {.name = "compared with the refinement, not the first",
       .width = 2,
       .rgb = moved,
       .isNew = true},
      {.name = "another size", .width = 1, .rgb = {1, 2, 3}, .isNew = true},
      {.name = "a change in one pixel", .width = 1, .rgb = {1, 2, 200}, .isNew = true},
  };
  RepeatDetector detector;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(detector.isNew({.width = s.width, .height = 1, .rgb = s.rgb}), s.isNew);
  }
}

// A small change on a large still picture keeps the mean far under the
// threshold: it is the pixels far off that count, a few of them.
TEST(RepeatDetectorTest, SmallChangeOnAStillPictureIsNew) {
  constexpr size_t kPixels = 400;
  const std::vector<uint8_t> still(kPixels * 3, 100);
  // n pixels changed by `levels` in one channel.
  const auto changed = [&](size_t n, uint8_t levels) {
    std::vector<uint8_t> p = still;
    for (size_t i = 0; i < n; ++i) p[i * 3 + 1] = static_cast<uint8_t>(100 + levels);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> rgb;
    bool isNew;
  };
  const Case cases[] = {
      {"a square: four pixels far off", changed(RepeatDetector::kChangedPixels, 150), true},
      {"one pixel fewer", changed(RepeatDetector::kChangedPixels - 1, 150), false},
      {"just far enough", changed(RepeatDetector::kChangedPixels, RepeatDetector::kChangedLevels),
       true},
      {"coding noise: many pixels a little off",
       changed(kPixels / 10, RepeatDetector::kChangedLevels - 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatDetector detector;
    const auto picture = [](const std::vector<uint8_t>& rgb) {
      return Picture{.width = 20, .height = 20, .rgb = rgb};
    };
    ASSERT_TRUE(detector.isNew(picture(still)));
    EXPECT_EQ(detector.isNew(picture(c.rgb)), c.isNew);
  }
}

}  // namespace
}  // namespace sky::compare
