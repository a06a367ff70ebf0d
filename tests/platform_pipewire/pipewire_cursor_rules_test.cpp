/*
 * Checks the rules for cursor metadata on blocks of bytes built in memory. MetaBlock lays out a
 * sound block, a test changes its headers or cuts its end, and the bytes go to cursorBitmapOfMeta
 * or cursorMetaPlacesPointer. The other tests need no block: they cover the bytes by which two
 * cursor images are compared, and the choice of the stream that shows the pointer.
 */
#include "platform/pipewire/pipewire_cursor_rules.h"

#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace sky {
namespace {

// A cursor metadata block as mutter lays it out: the cursor, then the bitmap
// header, then the pixels (2x2 here, RGBA, rows of `stride` bytes).
struct MetaBlock {
  spa_meta_cursor cursor{.id = 1,
                         .flags = 0,
                         .position = {10, 20},
                         .hotspot = {1, 0},
                         .bitmap_offset = sizeof(spa_meta_cursor)};
  spa_meta_bitmap bitmap{.format = SPA_VIDEO_FORMAT_RGBA,
                         .size = {2, 2},
                         .stride = 8,
                         .offset = sizeof(spa_meta_bitmap)};
  std::vector<uint8_t> pixels = {0x10, 0x20, 0x30, 0xff, 0x01, 0x02, 0x03, 0x04,  //
                                 0x40, 0x50, 0x60, 0x80, 0x00, 0x00, 0x00, 0x00};
  // When set, the offsets the headers claim, whatever the layout.
  std::optional<uint32_t> claimedBitmapOffset, claimedPixelOffset;

  // The real layout follows the offsets in `cursor` and `bitmap`, with zeros in the gaps, while
  // the claimed offsets change only what the headers say. A header can therefore point to a wrong
  // place without the bytes moving.
  std::vector<uint8_t> bytes() const {
    spa_meta_cursor c = cursor;
    spa_meta_bitmap b = bitmap;
    if (claimedBitmapOffset) c.bitmap_offset = *claimedBitmapOffset;
    if (claimedPixelOffset) b.offset = *claimedPixelOffset;
    // At least the size of the cursor header, so a bitmap_offset of 0 still gives a whole cursor.
    std::vector<uint8_t> out(std::max<size_t>(sizeof c, cursor.bitmap_offset), 0);
    std::memcpy(out.data(), &c, sizeof c);
    const size_t at = out.size();
    out.resize(at + std::max<size_t>(sizeof b, bitmap.offset), 0);
    std::memcpy(out.data() + at, &b, sizeof b);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
};

// The default pixels as 0xAARRGGBB words: the RGBA bytes 10 20 30 ff become 0xff102030.
const std::vector<uint32_t> kArgb = {0xff102030, 0x04010203, 0x80405060, 0x00000000};

// `cut` shortens the length that is passed on, not the bytes themselves, as if the block ended
// earlier.
std::optional<CursorBitmap> read(const MetaBlock& block, size_t cut = 0) {
  const std::vector<uint8_t> bytes = block.bytes();
  return cursorBitmapOfMeta(bytes.data(), bytes.size() - cut);
}

TEST(PipeWireCursorRules, ReadsABitmapInEachByteOrder) {
  struct Case {
    uint32_t format;
    std::vector<uint8_t> firstPixel;  // the 0xff102030 pixel in that order
  };
  const Case cases[] = {
      {SPA_VIDEO_FORMAT_RGBA, {0x10, 0x20, 0x30, 0xff}},
      {SPA_VIDEO_FORMAT_BGRA, {0x30, 0x20, 0x10, 0xff}},
      {SPA_VIDEO_FORMAT_ARGB, {0xff, 0x10, 0x20, 0x30}},
      {SPA_VIDEO_FORMAT_ABGR, {0xff, 0x30, 0x20, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    MetaBlock block;
    block.bitmap.format = c.format;
    block.pixels = c.firstPixel;
    // Fills up to two rows of 8 bytes; the other three pixels are zero and are not looked at.
    block.pixels.resize(16, 0);
    auto bitmap = read(block);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 2u);
    EXPECT_EQ(bitmap->height, 2u);
    EXPECT_EQ(bitmap->hotX, 1);
    EXPECT_EQ(bitmap->hotY, 0);
    ASSERT_TRUE(bitmap->argb);
    EXPECT_EQ((*bitmap->argb)[0], 0xff102030u);
  }
  auto rgba = read(MetaBlock{});
  ASSERT_TRUE(rgba && rgba->argb);
  EXPECT_EQ(*rgba->argb, kArgb);
}

TEST(PipeWireCursorRules, PaddedRowsAndAnOffsetBitmapAreRead) {
  MetaBlock block;
  // Moves the bitmap header 8 bytes and the pixels 4 bytes further on; bytes() fills both gaps
  // with zeros.
  block.cursor.bitmap_offset += 8;
  block.bitmap.offset += 4;
  block.bitmap.stride = 12;  // four bytes of padding after each row
  // 12 + 8 = 20 bytes: a reader that asked for two full strides, 24 bytes, would refuse this
  // block.
  block.pixels = {0x10, 0x20, 0x30, 0xff, 0x01, 0x02, 0x03, 0x04, 9,   9, 9,
                  9,    0x40, 0x50, 0x60, 0x80, 0x00, 0x00, 0x00, 0x00};  // the last row unpadded
  auto bitmap = read(block);
  ASSERT_TRUE(bitmap && bitmap->argb);
  EXPECT_EQ(*bitmap->argb, kArgb);
}

TEST(PipeWireCursorRules, NoNewsHiddenAndUnreadableBitmaps) {
  using Change = std::function<void(MetaBlock&)>;
  struct Case {
    const char* name;
    Change change;
    // Bytes taken off the end. The default block ends in 16 bytes of pixels, so a cut of 16 +
    // sizeof(spa_meta_bitmap) - 4 leaves just 4 bytes of the bitmap header.
    size_t cut;
    // no value: no news; a bitmap without pixels: hidden or unreadable
    std::optional<CursorBitmap> expected;
  };
  const CursorBitmap hidden{};
  // The size and hotspot survive even when the pixels cannot be read, which tells this result
  // apart from a hidden cursor.
  const CursorBitmap unreadable{.width = 2, .height = 2, .hotX = 1, .hotY = 0};
  const Case cases[] = {
      {"an invalid cursor", [](MetaBlock& b) { b.cursor.id = 0; }, 0, std::nullopt},
      {"the position alone", [](MetaBlock& b) { b.cursor.bitmap_offset = 0; }, 0, std::nullopt},
      {"pixels over the bitmap header", [](MetaBlock& b) { b.claimedPixelOffset = 0; }, 0,
       unreadable},
      {"a bitmap header over the cursor", [](MetaBlock& b) { b.claimedBitmapOffset = 4; }, 0,
       std::nullopt},
      {"a bitmap header past the block", [](MetaBlock& b) { b.claimedBitmapOffset = 4096; }, 0,
       std::nullopt},
      {"a block cut inside the bitmap header", [](MetaBlock&) {}, 16 + sizeof(spa_meta_bitmap) - 4,
       std::nullopt},
      {"0x0: hidden",
       [](MetaBlock& b) {
         b.bitmap.size = {0, 0};
       },
       0, hidden},
      {"0 wide: hidden",
       [](MetaBlock& b) {
         // One zero side is enough to hide the cursor, and the other side and the hotspot are then
         // not reported.
         b.bitmap.size = {0, 24};
       },
       0, hidden},
      {"an unknown format", [](MetaBlock& b) { b.bitmap.format = SPA_VIDEO_FORMAT_RGB; }, 0,
       unreadable},
      {"rows narrower than the bitmap", [](MetaBlock& b) { b.bitmap.stride = 4; }, 0, unreadable},
      {"a negative stride", [](MetaBlock& b) { b.bitmap.stride = -8; }, 0, unreadable},
      {"the last row one byte short", [](MetaBlock&) {}, 1, unreadable},
      {"pixels past the block", [](MetaBlock& b) { b.claimedPixelOffset = 1u << 30; }, 0,
       unreadable},
      {"a bitmap of 65536 rows in a small block",
       [](MetaBlock& b) {
         // With the stride of 8, the rows would need 65535 * 8 + 4 = 524284 bytes and the block
         // holds 16, so no pixels are given.
         b.bitmap.size = {1, 65536};
       },
       0, CursorBitmap{.width = 1, .height = 65536, .hotX = 1, .hotY = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaBlock block;
    c.change(block);
    EXPECT_EQ(read(block, c.cut), c.expected);
  }
  EXPECT_EQ(cursorBitmapOfMeta(nullptr, 100), std::nullopt);
}

// Premultiplying once more, as mutter does to its own theme cursors.
uint32_t premultiplied(uint32_t p) {
  const uint32_t a = p >> 24;
  // Scales a channel by alpha, rounded to the nearest. For 0x988e8e8e that is (142 * 152 + 127) /
  // 255 = 85, giving 0x98555555. Opaque pixels keep their value and fully transparent ones become
  // 0.
  auto c = [&](int shift) { return ((p >> shift & 0xff) * a + 127) / 255 << shift; };
  return a << 24 | c(16) | c(8) | c(0);
}

TEST(PipeWireCursorRules, ComparisonBytesIgnoreASecondPremultiplicationOnly) {
  const std::vector<uint32_t> theme = {0xff000000, 0xffffffff, 0x988e8e8e, 0x00000000};
  std::vector<uint32_t> mutters;
  for (uint32_t p : theme) mutters.push_back(premultiplied(p));
  ASSERT_NE(mutters, theme);  // the fixture has a pixel that changes
  const auto bytes = gnomeCursorImageBytes(2, 2, 4, 4, theme);
  // The pixels differ, yet the bytes must be equal: the same cursor has to match whether or not it
  // was multiplied a second time.
  EXPECT_EQ(gnomeCursorImageBytes(2, 2, 4, 4, mutters), bytes);

  struct Case {
    const char* name;
    std::vector<uint32_t> pixels;
    uint32_t hotX = 4;
  };
  // Each case departs from `theme` in one thing, which must still show in the bytes.
  const Case different[] = {
      {"another opaque colour", {0xff000001, 0xffffffff, 0x988e8e8e, 0x00000000}},
      {"another alpha", {0xff000000, 0xffffffff, 0x998e8e8e, 0x00000000}},
      {"a pixel made transparent", {0xff000000, 0x00000000, 0x988e8e8e, 0x00000000}},
      {"another hotspot", theme, 3},
  };
  for (const Case& c : different) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(gnomeCursorImageBytes(2, 2, c.hotX, 4, c.pixels), bytes);
  }
}

// mutter clears the cursor (id 0) in the streams of monitors the pointer is
// not on; a block with a position and no new bitmap still places it.
TEST(PipeWireCursorRules, AValidCursorIdPlacesThePointerWithOrWithoutABitmap) {
  struct Case {
    const char* name;
    uint32_t id;
    uint32_t bitmapOffset;
    bool places;
  };
  const Case cases[] = {
      {"a bitmap", 1, sizeof(spa_meta_cursor), true},
      {"a position only", 7, 0, true},
      {"cleared", 0, 0, false},
      {"invalid", SPA_ID_INVALID, sizeof(spa_meta_cursor), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaBlock block;
    block.cursor.id = c.id;
    block.cursor.bitmap_offset = c.bitmapOffset;
    const std::vector<uint8_t> bytes = block.bytes();
    EXPECT_EQ(cursorMetaPlacesPointer(bytes.data(), bytes.size()), c.places);
  }
  const std::vector<uint8_t> valid = MetaBlock{}.bytes();
  // One byte short of a whole cursor header, so even a valid id must not be read from it.
  EXPECT_FALSE(cursorMetaPlacesPointer(valid.data(), sizeof(spa_meta_cursor) - 1));
  EXPECT_FALSE(cursorMetaPlacesPointer(nullptr, 0));
}

TEST(PipeWireCursorRules, TheStreamThatPlacedThePointerLastShowsIt) {
  struct Case {
    // One time per stream, where 0 stands for never placed: {0, 0} shows the pointer nowhere, and
    // {0, 5} shows it in the second stream.
    std::vector<uint64_t> placedAt;
    std::optional<size_t> showing;
  };
  const Case cases[] = {
      {{}, std::nullopt}, {{0, 0}, std::nullopt}, {{5}, 0},    {{5, 0}, 0}, {{0, 5}, 1},
      {{9, 5, 7}, 0},     {{3, 5, 7}, 2},         {{7, 7}, 0},  // the same moment: the first listed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.placedAt));
    EXPECT_EQ(streamShowingPointer(c.placedAt), c.showing);
  }
}

}  // namespace
}  // namespace sky
