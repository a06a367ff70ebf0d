// Pictures out of PPM images laid end to end, in chunks of any size.
#include "compare/ppm_stream_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sky::compare {
namespace {

// The text ends at its first NUL when it comes from a C string, so the pixel bytes in the literals
// below are \1, \2 and \3, not zero.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct Seen {
  int32_t width, height;
  std::vector<uint8_t> rgb;
};

// Feeding stops at the first refused chunk, so `ok` is the result of the last feed made. Each Seen
// holds its own copy of the pixels, to be compared after the callback has returned.
std::vector<Seen> readAll(PpmStreamReader& reader, const std::vector<std::vector<uint8_t>>& chunks,
                          bool& ok) {
  std::vector<Seen> seen;
  ok = true;
  for (const auto& chunk : chunks) {
    ok = reader.feed(chunk, [&](const Picture& p) {
      seen.push_back({p.width, p.height, {p.rgb.begin(), p.rgb.end()}});
    });
    if (!ok) break;
  }
  return seen;
}

TEST(PpmStreamReaderTest, PicturesFromEverySplit) {
  // Pixel bytes that look like header text must not confuse the reader.
  std::vector<uint8_t> stream = bytesOf("P6\n2 1\n255\n");
  // Six bytes, just what 2x1 RGB needs, spelling "P6 12\n": only counting the bytes tells them
  // from a header.
  const std::vector<uint8_t> first = {'P', '6', ' ', '1', '2', '\n'};
  stream.insert(stream.end(), first.begin(), first.end());
  const std::vector<uint8_t> second = bytesOf("P6 1  2\t255\n");
  stream.insert(stream.end(), second.begin(), second.end());
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
  stream.insert(stream.end(), pixels.begin(), pixels.end());

  // Both ends are included, so one chunk is empty at split 0 and at 35. Split 8 cuts the first
  // "255" into "2" and "55"; split 11 falls between header and pixels.
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    PpmStreamReader reader;
    bool ok = false;
    const auto seen = readAll(reader,
                              {{stream.begin(), stream.begin() + static_cast<long>(split)},
                               {stream.begin() + static_cast<long>(split), stream.end()}},
                              ok);
    ASSERT_TRUE(ok) << reader.error();
    // An assertion, as seen[0] and seen[1] below need both pictures.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].width, 2);
    EXPECT_EQ(seen[0].height, 1);
    EXPECT_EQ(seen[0].rgb, first);
    EXPECT_EQ(seen[1].width, 1);
    EXPECT_EQ(seen[1].height, 2);
    EXPECT_EQ(seen[1].rgb, pixels);
    EXPECT_TRUE(reader.atPictureBoundary());
    EXPECT_EQ(reader.pictures(), 2u);
  }
}

TEST(PpmStreamReaderTest, RefusesWhatIsNotAn8BitBinaryPpm) {
  // Most of these carry no pixels, so the refusal must come from the header, not from waiting for
  // more bytes.
  const char* const streams[] = {
      "P5\n2 1\n255\n\1\2",    // grey, not RGB
      "P6\n2 1\n65535\n",      // 16-bit
      "P6\n0 1\n255\n",        // empty
      "P6\n2 x\n255\n",        // not a number
      "P6\n2 1\n255x",         // no whitespace before the pixels
      "P6\n9999999 1\n255\n",  // too wide
  };
  for (const char* text : streams) {
    SCOPED_TRACE(text);
    PpmStreamReader reader;
    bool ok = true;
    const auto seen = readAll(reader, {bytesOf(text)}, ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(reader.error().empty());
    EXPECT_TRUE(seen.empty());
  }
}

TEST(PpmStreamReaderTest, TruncatedPictureIsNotAtABoundary) {
  PpmStreamReader reader;
  bool ok = false;
  // 2x1 needs six bytes and three come: no error and no picture, so only atPictureBoundary() tells
  // of the cut.
  const auto seen = readAll(reader, {bytesOf("P6\n2 1\n255\n\1\2\3")}, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(reader.atPictureBoundary());
}

}  // namespace
}  // namespace sky::compare
