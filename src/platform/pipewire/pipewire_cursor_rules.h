#pragma once
// The cursor metadata of a PipeWire video buffer read as a cursor bitmap,
// from plain memory, so that its bounds checks are tested without a stream.
//
//   if (auto bitmap = cursorBitmapOfMeta(meta.data, meta.size)) latest = *bitmap;
//
// A compositor attaches a bitmap only when the shape changes; other buffers
// carry the position alone, or no valid cursor. A 0x0 bitmap is a hidden
// cursor.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cursor/cursor_source.h"

namespace sky {

struct CursorBitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t hotX = 0;
  int32_t hotY = 0;
  // Premultiplied ARGB, one word a pixel, row by row (Xcursor's layout). No
  // value when the bitmap cannot be read: an unknown format, or rows that
  // reach past the metadata.
  std::optional<std::vector<uint32_t>> argb;

  bool operator==(const CursorBitmap&) const = default;
};

// The new bitmap in a cursor metadata block (a spa_meta_cursor) of `size`
// bytes; no value when the block announces none. RGBA, BGRA, ARGB and ABGR
// bitmaps are read, their pixels premultiplied as mutter sends them.
std::optional<CursorBitmap> cursorBitmapOfMeta(const void* meta, size_t size);

// True when a cursor metadata block places the pointer on its stream's
// picture (with or without a new bitmap). A compositor that casts each
// monitor apart clears it in the streams of the monitors the pointer is not on.
bool cursorMetaPlacesPointer(const void* meta, size_t size);

// Which of several streams, one per monitor, shows the pointer: the one that
// placed it last, by the time each last did (0: never). No value when none has.
std::optional<size_t> streamShowingPointer(std::span<const uint64_t> pointerPlacedAt);

// The bytes by which cursors are compared on a GNOME desktop: size, hotspot
// and, row by row, each opaque pixel whole and any other pixel by its alpha
// alone. mutter sends a client's cursor as the client drew it, but its own
// cursors (from the same theme) premultiplied a second time, which changes
// only the colour of partly transparent pixels; both give the same bytes.
CursorImageBytes gnomeCursorImageBytes(uint32_t width, uint32_t height, uint32_t hotX,
                                       uint32_t hotY, std::span<const uint32_t> argb);

}  // namespace sky
