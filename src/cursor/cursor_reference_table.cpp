#include "cursor/cursor_reference_table.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sky {
namespace {

constexpr std::array<std::pair<StandardCursor, std::string_view>, kStandardCursorCount>
    kStandardRows = {{
        {StandardCursor::kArrow, "ARROW"},
        {StandardCursor::kIBeam, "IBEAM"},
        {StandardCursor::kPointingHand, "HAND"},
        {StandardCursor::kCrosshair, "CROSS"},
        {StandardCursor::kResizeLeftRight, "SIZEWE"},
        {StandardCursor::kResizeLeft, "SIZEWE"},
        {StandardCursor::kResizeRight, "SIZEWE"},
        {StandardCursor::kResizeUpDown, "SIZENS"},
        {StandardCursor::kResizeUp, "SIZENS"},
        {StandardCursor::kResizeDown, "SIZENS"},
        {StandardCursor::kOperationNotAllowed, "NO"},
        // The wire set has no grab cursor; both hands travel as the move cursor.
        {StandardCursor::kOpenHand, "SIZEALL"},
        {StandardCursor::kClosedHand, "SIZEALL"},
        {StandardCursor::kIBeamForVerticalLayout, "IBEAM"},
    }};

// The diagonal names exist only through these rows.
constexpr std::array<std::pair<WindowResizeCursor, std::string_view>, kWindowResizeCursorCount>
    kWindowResizeRows = {{
        {WindowResizeCursor::kEastWest, "SIZEWE"},
        {WindowResizeCursor::kNorthSouth, "SIZENS"},
        {WindowResizeCursor::kNorthEastSouthWest, "SIZENESW"},
        {WindowResizeCursor::kNorthWestSouthEast, "SIZENWSE"},
    }};

}  // namespace

ReferenceTable buildReferenceTable(CursorSource& source, CursorSize size) {
  ReferenceTable table;
  table.reserve(kStandardRows.size() + kWindowResizeRows.size());
  for (const auto& [cursor, name] : kStandardRows) {
    table.push_back({.bytes = source.standardCursor(cursor, size).bytes, .name = name});
  }
  for (const auto& [cursor, name] : kWindowResizeRows) {
    if (auto image = source.windowResizeCursor(cursor, size)) {
      table.push_back({.bytes = std::move(image->bytes), .name = name});
    }
  }
  return table;
}

CursorSize cursorReferenceSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return kSourceCursorSize;
  return std::max(width, height);
}

std::string_view classifyCursor(const ReferenceTable& table,
                                const std::optional<CursorImageBytes>& bytes) {
  if (!bytes) return kFallbackCursorName;
  for (const ReferenceEntry& entry : table) {
    if (entry.bytes && *entry.bytes == *bytes) return entry.name;
  }
  return kFallbackCursorName;
}

}  // namespace sky
