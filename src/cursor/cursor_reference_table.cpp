/*
 * Builds the list of reference images with their wire names, and names a cursor by comparing its
 * whole byte string with them. The rows come from two constant arrays, standard cursors first, and
 * each row's images are fetched from the source at the asked size and stripped of repeats.
 * Classification walks the list in order and stops at the first equal image, so row order decides
 * the name when two cursors look alike.
 */
#include "cursor/cursor_reference_table.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sky {
namespace {

// Adding an enumerator means raising the count and adding a row together: a surplus row does not
// compile, but a missing one is silently filled with kArrow and an empty name. The names are
// literals, so table entries can hold views of them.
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

// The same image in two themes (one inheriting the other, or the default
// theme naming the desktop's) costs one comparison, not two.
CursorImages distinct(CursorImages images) {
  CursorImages kept;
  kept.reserve(images.size());
  for (CursorImageBytes& image : images) {
    // Keeps the first copy of each image and the order of the themes.
    if (std::find(kept.begin(), kept.end(), image) == kept.end()) kept.push_back(std::move(image));
  }
  return kept;
}

}  // namespace

ReferenceTable buildReferenceTable(CursorSource& source, CursorSize size) {
  ReferenceTable table;
  table.reserve(kStandardRows.size() + kWindowResizeRows.size());
  for (const auto& [cursor, name] : kStandardRows) {
    table.push_back({.images = distinct(source.standardCursor(cursor, size)), .name = name});
  }
  for (const auto& [cursor, name] : kWindowResizeRows) {
    // A cursor the system lacks gets no row, so the table has between 14 and 18 entries.
    if (auto images = source.windowResizeCursor(cursor, size)) {
      table.push_back({.images = distinct(std::move(*images)), .name = name});
    }
  }
  return table;
}

CursorSize cursorReferenceSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return kSourceCursorSize;
  // A 24 x 32 bitmap is compared with the references of size 32.
  return std::max(width, height);
}

std::string_view classifyCursor(const ReferenceTable& table,
                                const std::optional<CursorImageBytes>& bytes) {
  if (!bytes) return kFallbackCursorName;
  for (const ReferenceEntry& entry : table) {
    for (const CursorImageBytes& image : entry.images) {
      if (image == *bytes) return entry.name;
    }
  }
  return kFallbackCursorName;
}

}  // namespace sky
