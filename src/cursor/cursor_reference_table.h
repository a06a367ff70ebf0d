#pragma once
// The reference cursors, their wire names, and the classification of a cursor
// image by them.
//
//   ReferenceTable table = buildReferenceTable(source);     // once, at start
//   std::string_view name = classifyCursor(table, shown.bytes);   // "IBEAM"
//
// Pure: the table is a value and classification looks only at bytes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cursor/cursor_source.h"

namespace sky {

// The name of a cursor that matches no reference image.
inline constexpr std::string_view kFallbackCursorName = "ARROW";

// One reference cursor: its images in the themes in use, each once. An entry
// without images never matches.
struct ReferenceEntry {
  CursorImages images;
  std::string_view name;  // a wire name, static storage
};

// Built once and never changed; the first matching entry wins.
using ReferenceTable = std::vector<ReferenceEntry>;

// The 14 standard cursors in order, then each window-resize cursor the
// system has, in order, all at `size`. Cursors that no theme has keep their
// row. Images that two themes share are kept once.
ReferenceTable buildReferenceTable(CursorSource& source, CursorSize size = kSourceCursorSize);

// The theme size to compare a cursor bitmap of `width` x `height` with: a
// theme's image at a nominal size is a square of that side (hotspot and
// transparent margins included), so the larger side names it. A 0x0 bitmap is
// a hidden cursor: it names the source's own size and gives no bytes.
CursorSize cursorReferenceSize(uint32_t width, uint32_t height);

// The name of the first entry with an image equal to `bytes`; "ARROW" when
// none has one, and always "ARROW" for a cursor without bytes.
std::string_view classifyCursor(const ReferenceTable& table,
                                const std::optional<CursorImageBytes>& bytes);

}  // namespace sky
