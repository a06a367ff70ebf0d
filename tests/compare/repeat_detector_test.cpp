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

}  // namespace
}  // namespace sky::compare
