// Which frame first shows a change, from the pictures of the received stream.
#include "compare/change_latency.h"

#include <gtest/gtest.h>

#include <vector>

namespace sky::compare {
namespace {

// Green and blue differ by only 16 between the two colours, within the tolerance tested below; red
// differs by 144 and is what tells them apart.
constexpr uint32_t kRed = 0xc02020;
constexpr uint32_t kGrey = 0x303030;

// A 3x2 picture, all grey but for the pixel at (1, 1).
std::vector<uint8_t> pictureWith(uint32_t rgb) {
  std::vector<uint8_t> p;
  for (int i = 0; i < 6; ++i) {
    // Index 4 is row 1, column 1 of a picture 3 pixels wide: 1 * 3 + 1. Each pixel is three bytes
    // in the order red, green, blue.
    const uint32_t c = i == 4 ? rgb : kGrey;
    p.insert(p.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  }
  return p;
}

// Screen square 4..12 x 4..12 at scale 8: its centre (8, 8) is picture pixel (1, 1).
PaintedChange redSquareAt(uint64_t timeNs) {
  return {.timeNs = timeNs, .x = 4, .y = 4, .width = 8, .height = 8, .rgb = kRed};
}

struct Shown {
  uint64_t arrivalNs;
  uint32_t rgb;  // at the square's centre
};

TEST(ChangeMatcherTest, FirstPictureAfterTheChangeThatShowsIt) {
  struct Case {
    const char* name;
    std::vector<Shown> pictures;
    std::optional<uint64_t> latencyNs;
  };
  const uint64_t change = 1000;
  // Latency is arrival minus the change's time of 1000, so 1015 gives 15. Pictures up to and
  // including 1000 count as before the change, and the latest of them decides whether the colour
  // was there already. The tolerance rows sit on its edge: kRed + 0x301030 is 0xf03050, off by 48,
  // 16 and 48, and still matches; kRed - 0x310000 is 0x8f2020, off by 49 in red alone, and does
  // not, so the picture at 1040 gives 40.
  const Case cases[] = {
      {.name = "the next frame shows it",
       .pictures = {{900, kGrey}, {1015, kRed}, {1030, kRed}},
       .latencyNs = 15},
      {.name = "a frame grabbed before the change arrives after it",
       .pictures = {{900, kGrey}, {1004, kGrey}, {1021, kRed}},
       .latencyNs = 21},
      {.name = "a frame arriving at the change's moment was grabbed before it",
       .pictures = {{900, kGrey}, {1000, kRed}, {1010, kRed}},
       .latencyNs = std::nullopt},
      {.name = "within the tolerance in every channel",
       .pictures = {{900, kGrey}, {1012, kRed + 0x301030}},
       .latencyNs = 12},
      {.name = "one channel beyond the tolerance",
       .pictures = {{900, kGrey}, {1012, kRed - 0x310000}, {1040, kRed}},
       .latencyNs = 40},
      {.name = "no frame after it shows it",
       .pictures = {{900, kGrey}, {1012, kGrey}},
       .latencyNs = std::nullopt},
      {.name = "its colour showed there already: it cannot be seen",
       .pictures = {{900, kRed}, {1012, kRed}},
       .latencyNs = std::nullopt},
      {.name = "the colour went away before it",
       .pictures = {{800, kRed}, {900, kGrey}, {1012, kRed}},
       .latencyNs = 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A matcher for each case, since what earlier pictures showed bears on the result.
    ChangeMatcher matcher({redSquareAt(change)}, 8);
    for (const Shown& s : c.pictures) {
      const std::vector<uint8_t> rgb = pictureWith(s.rgb);
      matcher.onPicture(s.arrivalNs, {.width = 3, .height = 2, .rgb = rgb});
    }
    const auto results = matcher.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].changeNs, change);
    EXPECT_EQ(results[0].latencyNs, c.latencyNs);
  }
}

TEST(ChangeMatcherTest, EachChangeIsTimedFromItsOwnMoment) {
  // The second square's centre is (4, 4), which at scale 8 is pixel (0, 0), so the two changes
  // look at different pixels.
  ChangeMatcher matcher(
      {redSquareAt(1000),
       {.timeNs = 2000, .x = 0, .y = 0, .width = 8, .height = 8, .rgb = 0x20c020}},
      8);
  std::vector<uint8_t> rgb = pictureWith(kGrey);
  matcher.onPicture(900, {3, 2, rgb});
  // Pixel (0, 0) stays grey here, so the second change's colour is not yet showing when its time
  // comes at 2000.
  rgb = pictureWith(kRed);
  matcher.onPicture(1010, {3, 2, rgb});
  // Only this pixel changes and the red one stays: the second change is timed as 2030 - 2000,
  // while the first keeps its 10 from the picture at 1010.
  rgb[0] = 0x20, rgb[1] = 0xc0, rgb[2] = 0x20;  // pixel (0, 0)
  matcher.onPicture(2030, {3, 2, rgb});
  const auto results = matcher.results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].latencyNs, 10u);
  EXPECT_EQ(results[1].latencyNs, 30u);
}

TEST(ChangeMatcherTest, SquareOutsideThePictureIsNeverShown) {
  // The centre (832, 32) is picture pixel (104, 4), far outside 3x2. The square is grey like the
  // whole picture, so a lookup moved to the nearest edge pixel would match and give a latency of
  // 10 instead of none.
  ChangeMatcher matcher({{.timeNs = 10, .x = 800, .y = 0, .width = 64, .height = 64, .rgb = kGrey}},
                        8);
  const std::vector<uint8_t> rgb = pictureWith(kGrey);
  matcher.onPicture(20, {3, 2, rgb});
  EXPECT_EQ(matcher.results()[0].latencyNs, std::nullopt);
}

TEST(PaintedChangeTest, ParsesThePaintersLines) {
  struct Case {
    const char* line;
    std::optional<PaintedChange> change;
  };
  // Fields are time, x, y, width, height and colour in hex. The first time needs more than 32
  // bits; capital hex digits and a trailing space are accepted. A missing field, text after the
  // colour, a negative position, a width of zero or a number with a letter stuck to it rejects the
  // whole line.
  const Case cases[] = {
      {.line = "123456789012 97 53 64 64 c02020",
       .change = PaintedChange{.timeNs = 123456789012,
                               .x = 97,
                               .y = 53,
                               .width = 64,
                               .height = 64,
                               .rgb = 0xc02020}},
      {.line = "5 0 0 1 1 20C020 ", .change = PaintedChange{5, 0, 0, 1, 1, 0x20c020}},
      {.line = "123456789012", .change = std::nullopt},
      {.line = "1 2 3 4 5", .change = std::nullopt},
      {.line = "1 2 3 4 5 c02020 junk", .change = std::nullopt},
      {.line = "1 -2 3 4 5 c02020", .change = std::nullopt},
      {.line = "1 2 3 0 5 c02020", .change = std::nullopt},
      {.line = "1x 2 3 4 5 c02020", .change = std::nullopt},
      {.line = "", .change = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = parsePaintedChange(c.line);
    ASSERT_EQ(got.has_value(), c.change.has_value());
    // The assertion above has made both sides agree, so past this point the expected change has a
    // value too.
    if (!got) continue;
    EXPECT_EQ(got->timeNs, c.change->timeNs);
    EXPECT_EQ(got->x, c.change->x);
    EXPECT_EQ(got->y, c.change->y);
    EXPECT_EQ(got->width, c.change->width);
    EXPECT_EQ(got->height, c.change->height);
    EXPECT_EQ(got->rgb, c.change->rgb);
  }
}

}  // namespace
}  // namespace sky::compare
