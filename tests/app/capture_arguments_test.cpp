/*
 * Checks how the words after `capture` become CaptureSettings. A table of parameter lists goes
 * through parseCaptureArguments(), each with the settings it must give or with none when it must
 * be refused; a second test calls the normalising functions directly with values at the ends of
 * int64_t. The expected settings have even sizes of at least 2, a frame rate of at least 1 and a
 * bit rate of at least 300000.
 */
#include "app/capture_arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace sky {
namespace {

// The parser is given the program's name and the job as well, so they are put in front here and
// the table holds only what varies.
std::vector<std::string> line(std::vector<std::string> parameters) {
  std::vector<std::string> args{"SkylanternCapture", "capture"};
  args.insert(args.end(), parameters.begin(), parameters.end());
  return args;
}

// The parameters stand in the order display, width, height, frame rate, bit rate and an optional
// "audio"; nullopt means that the whole line must be refused, not brought into range.
struct Case {
  const char* name;
  std::vector<std::string> parameters;
  std::optional<CaptureSettings> expected;
};

// The bit rate has its upper edge between two rows: three times 3074457345618258602 is
// 9223372036854775806, which int64_t still holds, while three times the next number is beyond it.
TEST(CaptureArgumentsTest, ParsesAndNormalises) {
  const Case cases[] = {
      {"plain",
       {"1", "1920", "1080", "30", "8000000"},
       CaptureSettings{1, 1920, 1080, 30, 8000000, false}},
      {"odd sizes round down",
       {"1", "1921", "1081", "60", "8000000"},
       CaptureSettings{1, 1920, 1080, 60, 8000000, false}},
      {"floors", {"1", "0", "-5", "0", "100"}, CaptureSettings{1, 2, 2, 1, 300000, false}},
      {"three is two", {"1", "3", "3", "1", "299999"}, CaptureSettings{1, 2, 2, 1, 300000, false}},
      {"signs",
       {"+7", "+640", "+480", "+30", "+300001"},
       CaptureSettings{7, 640, 480, 30, 300001, false}},
      {"minus zero display",
       {"-0", "2", "2", "1", "300000"},
       CaptureSettings{0, 2, 2, 1, 300000, false}},
      {"largest display",
       {"4294967295", "2", "2", "1", "1"},
       CaptureSettings{4294967295u, 2, 2, 1, 300000, false}},
      {"audio", {"1", "2", "2", "1", "1", "audio"}, CaptureSettings{1, 2, 2, 1, 300000, true}},
      {"audio then more",
       {"1", "2", "2", "1", "1", "audio", "x"},
       CaptureSettings{1, 2, 2, 1, 300000, true}},
      {"Audio is not audio",
       {"1", "2", "2", "1", "1", "Audio"},
       CaptureSettings{1, 2, 2, 1, 300000, false}},
      {"audio2 is not audio",
       {"1", "2", "2", "1", "1", "audio2"},
       CaptureSettings{1, 2, 2, 1, 300000, false}},
      {"largest 32-bit sizes",
       {"1", "2147483647", "2147483647", "2147483647", "3074457345618258602"},
       CaptureSettings{1, 2147483646, 2147483646, 2147483647, 3074457345618258602, false}},
      {"width 2147483648 rounds to in range", {"1", "2147483649", "2", "1", "1"}, std::nullopt},
      {"fps beyond 32 bits", {"1", "2", "2", "2147483648", "1"}, std::nullopt},
      {"height beyond 32 bits", {"1", "2", "2147483650", "1", "1"}, std::nullopt},
      {"byte cap would overflow", {"1", "2", "2", "1", "3074457345618258603"}, std::nullopt},
      {"negative display", {"-1", "2", "2", "1", "1"}, std::nullopt},
      {"display beyond 32 bits", {"4294967296", "2", "2", "1", "1"}, std::nullopt},
      {"exponent", {"1", "1e3", "2", "1", "1"}, std::nullopt},
      {"hex", {"1", "0x10", "2", "1", "1"}, std::nullopt},
      {"empty display", {"", "2", "2", "1", "1"}, std::nullopt},
      {"empty width", {"1", "", "2", "1", "1"}, std::nullopt},
      {"empty height", {"1", "2", "", "1", "1"}, std::nullopt},
      {"empty fps", {"1", "2", "2", "", "1"}, std::nullopt},
      {"empty bit rate", {"1", "2", "2", "1", ""}, std::nullopt},
      {"space", {"1", " 2", "2", "1", "1"}, std::nullopt},
      {"bit rate beyond 64 bits", {"1", "2", "2", "1", "9223372036854775808"}, std::nullopt},
      {"too few", {"1", "1920", "1080", "30"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = line(c.parameters);
    auto got = parseCaptureArguments(args);
    // A mismatch here ends the whole test, so later rows do not run. Once past it, a value in
    // `got` means there is one in `expected` too, which the comparisons below rely on.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->displayID, c.expected->displayID);
    EXPECT_EQ(got->width, c.expected->width);
    EXPECT_EQ(got->height, c.expected->height);
    EXPECT_EQ(got->fps, c.expected->fps);
    EXPECT_EQ(got->bitrate, c.expected->bitrate);
    EXPECT_EQ(got->enableAudio, c.expected->enableAudio);
  }
}

// INT64_MAX is odd, so rounding down gives INT64_MAX - 1, with no step that could overflow.
TEST(CaptureArgumentsTest, NormalisationAtTheEdges) {
  EXPECT_EQ(normaliseDimension(INT64_MIN), 2);
  EXPECT_EQ(normaliseDimension(2), 2);
  EXPECT_EQ(normaliseDimension(4), 4);
  EXPECT_EQ(normaliseDimension(5), 4);
  EXPECT_EQ(normaliseDimension(INT64_MAX), INT64_MAX - 1);
  EXPECT_EQ(normaliseFrameRate(INT64_MIN), 1);
  EXPECT_EQ(normaliseFrameRate(2), 2);
  EXPECT_EQ(normaliseBitrate(INT64_MIN), 300000);
  EXPECT_EQ(normaliseBitrate(300001), 300001);
}

}  // namespace
}  // namespace sky
