/*
 * Checks strict Base64 encoding and decoding, the UTF-8 check, decoding within one buffer, and
 * writing a long line in pieces. The whole-string functions are pinned to known values first and
 * then serve as the reference for the piecewise and in-place forms. Refused input shows as
 * nullopt.
 */
#include "desktop/base64_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sky {
namespace {

TEST(Base64LineTest, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(encodeBase64(plain), encoded);
    EXPECT_EQ(decodeBase64(encoded), plain);
  }
}

TEST(Base64LineTest, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 leaves remainder 1 when divided by 3, so the lengths 0, 37, 74 and on to 222 cover endings
  // with no, two and one padding characters.
  for (size_t n = 0; n <= all.size(); n += 37) {
    EXPECT_EQ(decodeBase64(encodeBase64(all.substr(0, n))), all.substr(0, n));
  }
  // The six-bit groups are 62, 63 and 60: the two characters beyond letters and digits, then 8.
  EXPECT_EQ(encodeBase64("\xfb\xff"), "+/8=");
}

TEST(Base64LineTest, StrictDecodingRefuses) {
  for (const char* bad : {"Zm9v YmFy", "Zm9vYmFy\n", "Zm9vYmFy\r", " Zm9v", "Zg", "Zg=", "Zm8",
                          "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9-", "Zm9_", "Zm9v\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(decodeBase64(bad), std::nullopt);
  }
}

TEST(Base64LineTest, Utf8ValuesAndLines) {
  EXPECT_EQ(base64Line(""), "\n");
  EXPECT_EQ(base64Line("hi"), "aGk=\n");
  EXPECT_EQ(decodeBase64Utf8(encodeBase64("\xed\x95\x9c\xea\xb8\x80")), "\xed\x95\x9c\xea\xb8\x80");
  EXPECT_EQ(decodeBase64Utf8(encodeBase64("\xff")), std::nullopt);
}

TEST(Base64LineTest, DecodingInPlaceWritesBehindWhatItReads) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{100}, all.size()}) {
    SCOPED_TRACE(n);
    // Behind white space, as clipsettext trims it: the bytes land at the front.
    std::string buffer = "  \n" + encodeBase64(all.substr(0, n));
    // Reading starts at offset 3 and writing at 0; four characters read give at most three bytes
    // written, so the output never overtakes the input.
    const auto written = decodeBase64Into(std::string_view(buffer).substr(3), buffer.data());
    ASSERT_TRUE(written);
    EXPECT_EQ(buffer.substr(0, *written), all.substr(0, n));
  }
  std::string bad = "Zm9vYmF!";
  EXPECT_EQ(decodeBase64Into(bad, bad.data()), std::nullopt);
}

TEST(Base64LineTest, ALongLineIsHandedOutInBoundedPiecesThatMakeTheSameLine) {
  for (size_t size :
       {size_t{0}, size_t{5}, size_t{48 * 1024}, size_t{48 * 1024 + 1}, size_t{200 * 1000 + 2}}) {
    SCOPED_TRACE(size);
    std::string value(size, '\0');
    // The i / 257 term keeps the pattern from repeating every 256 bytes, so swapped pieces would
    // show.
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<char>(i * 31 + i / 257);
    std::string joined;
    size_t pieces = 0, largest = 0;
    writeBase64Line(value, [&](std::string_view piece) {
      ++pieces;
      largest = std::max(largest, piece.size());
      joined += piece;
    });
    EXPECT_EQ(joined, encodeBase64(value) + "\n");
    EXPECT_EQ(joined, base64Line(value));
    // 48 KiB is a multiple of 3 and encodes to exactly 64 KiB without padding; the one more is the
    // newline.
    EXPECT_LE(largest, 64u * 1024 + 1);
    // Rounds up: 48 KiB + 1 gives 2 pieces, 200002 gives 5, and an empty value still gives one,
    // the newline.
    EXPECT_EQ(pieces, std::max<size_t>(1, (size + 48 * 1024 - 1) / (48 * 1024)));
  }
}

TEST(Base64LineTest, Utf8Validation) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("\xf0\x9f\x98\x80"));   // U+1F600
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong '/'
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // a surrogate
  EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(isValidUtf8("\xe2\x82"));          // cut short
  EXPECT_FALSE(isValidUtf8(std::string_view("a\x80", 2)));
}

}  // namespace
}  // namespace sky
