// The capture arguments on any words: whatever is accepted is normalised as
// the rules say (even sizes of at least 2, a frame rate of at least 1, a bit
// rate of at least 300000, all within what the encoder takes), and anything
// whose numbers parse and fit is accepted.
//
// Input: the words after "capture", separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/capture_arguments.h"
#include "fuzz_check.h"
#include "runtime/decimal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"SkylanternCapture", "capture", ""};
  for (size_t i = 0; i < size && args.size() < 12; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  const auto settings = sky::parseCaptureArguments(args);
  if (args.size() < 7) {
    FUZZ_CHECK(!settings, "accepted fewer than seven arguments");
    return 0;
  }

  const auto id = sky::parseUnsigned32(args[2]);
  std::optional<int64_t> numbers[4];
  bool parsed = id.has_value();
  for (int i = 0; i < 4; ++i) {
    numbers[i] = sky::parseSignedDecimal(args[3 + i]);
    parsed = parsed && numbers[i].has_value();
  }
  if (!parsed) {
    FUZZ_CHECK(!settings, "accepted a number that does not parse");
    return 0;
  }
  const int64_t width = sky::normaliseDimension(*numbers[0]);
  const int64_t height = sky::normaliseDimension(*numbers[1]);
  const int64_t fps = sky::normaliseFrameRate(*numbers[2]);
  const int64_t bitrate = sky::normaliseBitrate(*numbers[3]);
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  const bool fits =
      width <= kMax32 && height <= kMax32 && fps <= kMax32 && bitrate <= sky::kMaxBitrate;
  FUZZ_CHECK(settings.has_value() == fits, "refused numbers that fit, or took ones that do not");
  if (!settings) return 0;

  FUZZ_CHECK(settings->displayID == *id, "display id");
  FUZZ_CHECK(settings->width == width && settings->height == height, "size");
  FUZZ_CHECK(settings->width >= 2 && settings->width % 2 == 0, "width is even, at least 2");
  FUZZ_CHECK(settings->height >= 2 && settings->height % 2 == 0, "height is even, at least 2");
  FUZZ_CHECK(settings->fps == fps && settings->fps >= 1, "frame rate");
  FUZZ_CHECK(settings->bitrate == bitrate && settings->bitrate >= 300000, "bit rate");
  FUZZ_CHECK(settings->enableAudio == (args.size() >= 8 && args[7] == "audio"), "audio word");
  return 0;
}
