/*
 * Reads cursor metadata out of raw memory, picks the stream that has the pointer, and builds the
 * bytes by which cursors are compared. The metadata is a cursor header that gives the offset of a
 * bitmap header, which in turn gives the offset of the pixels. Each offset is checked against the
 * block's size before anything behind it is read.
 */
#include "platform/pipewire/pipewire_cursor_rules.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <array>
#include <cstring>

namespace sky {
namespace {

// Where R, G, B and A sit in a pixel's four bytes, by SPA format.
struct ByteOrder {
  uint32_t format;
  std::array<uint8_t, 4> rgba;
};
// BGRA has red at byte 2, so the bytes 10 20 30 ff become the word 0xff302010.
constexpr ByteOrder kOrders[] = {
    {SPA_VIDEO_FORMAT_RGBA, {0, 1, 2, 3}},
    {SPA_VIDEO_FORMAT_BGRA, {2, 1, 0, 3}},
    {SPA_VIDEO_FORMAT_ARGB, {1, 2, 3, 0}},
    {SPA_VIDEO_FORMAT_ABGR, {3, 2, 1, 0}},
};

const ByteOrder* orderOf(uint32_t format) {
  for (const ByteOrder& order : kOrders) {
    if (order.format == format) return &order;
  }
  return nullptr;
}

}  // namespace

// There are three outcomes: no value when no bitmap is announced or its header does not fit, a
// bitmap without `argb` when its pixels cannot be read, and a full one.
std::optional<CursorBitmap> cursorBitmapOfMeta(const void* meta, size_t size) {
  if (!meta || size < sizeof(spa_meta_cursor)) return std::nullopt;
  spa_meta_cursor cursor;
  // Copied out, so `meta` needs no particular alignment.
  std::memcpy(&cursor, meta, sizeof cursor);
  if (cursor.id == SPA_ID_INVALID || cursor.id == 0 || cursor.bitmap_offset == 0) {
    return std::nullopt;
  }
  const size_t at = cursor.bitmap_offset;
  // Comparing what is left after `at` avoids a sum that could wrap; `at > size` has to be tested
  // first for the subtraction to hold.
  if (at < sizeof(spa_meta_cursor) || at > size || size - at < sizeof(spa_meta_bitmap)) {
    return std::nullopt;
  }
  spa_meta_bitmap bitmap;
  std::memcpy(&bitmap, static_cast<const uint8_t*>(meta) + at, sizeof bitmap);

  CursorBitmap result;
  // Returning here also keeps `height - 1` below from wrapping at zero.
  if (bitmap.size.width == 0 || bitmap.size.height == 0) return result;  // hidden
  result.width = bitmap.size.width;
  result.height = bitmap.size.height;
  result.hotX = cursor.hotspot.x;
  result.hotY = cursor.hotspot.y;

  const ByteOrder* order = orderOf(bitmap.format);
  const size_t row = size_t{result.width} * 4;
  const size_t stride = bitmap.stride == 0 ? row : size_t(bitmap.stride);
  if (!order || bitmap.stride < 0 || stride < row) return result;
  const size_t pixelsAt = at + size_t{bitmap.offset};
  // A packed 24x24 bitmap needs 96 * 23 + 96 = 2304 bytes. The pixel vector is allocated only
  // after this fits, so the block's size bounds it.
  const size_t needed = stride * (result.height - 1) + row;
  if (bitmap.offset < sizeof(spa_meta_bitmap) || pixelsAt > size || size - pixelsAt < needed) {
    return result;
  }

  std::vector<uint32_t> argb(size_t{result.width} * result.height);
  const auto* pixels = static_cast<const uint8_t*>(meta) + pixelsAt;
  for (uint32_t y = 0; y < result.height; ++y) {
    for (uint32_t x = 0; x < result.width; ++x) {
      const uint8_t* p = pixels + y * stride + x * 4;
      const auto [r, g, b, a] = order->rgba;
      argb[size_t{y} * result.width + x] =
          uint32_t{p[a]} << 24 | uint32_t{p[r]} << 16 | uint32_t{p[g]} << 8 | uint32_t{p[b]};
    }
  }
  result.argb = std::move(argb);
  return result;
}

bool cursorMetaPlacesPointer(const void* meta, size_t size) {
  if (!meta || size < sizeof(spa_meta_cursor)) return false;
  spa_meta_cursor cursor;
  std::memcpy(&cursor, meta, sizeof cursor);
  return cursor.id != SPA_ID_INVALID && cursor.id != 0;
}

// Times {0, 5, 9} give index 2. On equal times the lower index stays, as only a later time
// replaces it.
std::optional<size_t> streamShowingPointer(std::span<const uint64_t> pointerPlacedAt) {
  std::optional<size_t> newest;
  for (size_t i = 0; i < pointerPlacedAt.size(); ++i) {
    if (pointerPlacedAt[i] != 0 && (!newest || pointerPlacedAt[i] > pointerPlacedAt[*newest]))
      newest = i;
  }
  return newest;
}

CursorImageBytes gnomeCursorImageBytes(uint32_t width, uint32_t height, uint32_t hotX,
                                       uint32_t hotY, std::span<const uint32_t> argb) {
  const uint32_t header[] = {width, height, hotX, hotY};
  CursorImageBytes bytes(sizeof header + argb.size_bytes());
  std::memcpy(bytes.data(), header, sizeof header);
  uint8_t* out = bytes.data() + sizeof header;
  for (uint32_t pixel : argb) {
    // 0xff402010 is kept whole, while 0x80402010 becomes 0x80000000.
    const uint32_t kept = (pixel >> 24) == 0xff ? pixel : pixel & 0xff000000u;
    std::memcpy(out, &kept, sizeof kept);
    out += sizeof kept;
  }
  return bytes;
}

}  // namespace sky
