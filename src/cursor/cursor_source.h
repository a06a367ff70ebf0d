#pragma once
// What the cursor monitor needs from the window system: the images of the
// reference cursors and of the cursor shown right now, as byte strings.
//
//   CursorImages arrows = source.standardCursor(StandardCursor::kArrow, size);
//   if (auto shown = source.currentCursor()) classify(shown->bytes);
//
// Image bytes are compared whole: equal images must give equal bytes, and the
// bytes must be stable for the life of the source. How they encode the image
// is the backend's choice.

#include <cstdint>
#include <optional>
#include <vector>

namespace sky {

using CursorImageBytes = std::vector<uint8_t>;

// The nominal size, in pixels, of a cursor in its theme: the size at which
// the reference cursors are asked for. kSourceCursorSize stands for the size
// the source itself shows cursors at.
using CursorSize = uint32_t;
inline constexpr CursorSize kSourceCursorSize = 0;

// The images a reference cursor may be drawn with: one for each cursor theme
// that programs of this desktop draw from and that has the cursor. Empty when
// none has it; such a cursor can never be told apart from any other.
using CursorImages = std::vector<CursorImageBytes>;

// A shown cursor. Its image may give no bytes; such a cursor can never be
// told apart from any other by its image.
struct CursorImage {
  std::optional<CursorImageBytes> bytes;
  // For a shown cursor: the size of the references it is to be compared with.
  CursorSize size = kSourceCursorSize;
};

// The cursors every system provides, in the order the reference table lists them.
enum class StandardCursor : uint8_t {
  kArrow,
  kIBeam,
  kPointingHand,
  kCrosshair,
  kResizeLeftRight,
  kResizeLeft,
  kResizeRight,
  kResizeUpDown,
  kResizeUp,
  kResizeDown,
  kOperationNotAllowed,
  kOpenHand,
  kClosedHand,
  kIBeamForVerticalLayout,
};
inline constexpr int kStandardCursorCount = 14;

// The window-resize cursors that only some systems provide, in table order.
enum class WindowResizeCursor : uint8_t {
  kEastWest,
  kNorthSouth,
  kNorthEastSouthWest,
  kNorthWestSouthEast,
};
inline constexpr int kWindowResizeCursorCount = 4;

// Every call comes from the monitor's tick queue: start-up calls everything but
// currentCursor() once at kSourceCursorSize, then each tick calls
// currentCursor(), and the references are asked for again, once, at each other
// size a shown cursor names. Making a source
// must not wait on the window system; the first call may.
class CursorSource {
 public:
  virtual ~CursorSource() = default;

  // The reference cursors at `size`, in every theme in use; a source whose
  // cursors have one size may ignore it.
  virtual CursorImages standardCursor(StandardCursor which, CursorSize size) = 0;

  // No value when this system does not have the cursor.
  virtual std::optional<CursorImages> windowResizeCursor(WindowResizeCursor which,
                                                         CursorSize size) = 0;

  // The cursor shown right now, whichever application set it; no value when
  // the system shows none or cannot say.
  virtual std::optional<CursorImage> currentCursor() = 0;

  // True once the window system this source was talking to has gone for good
  // (its server ended): no cursor will ever be shown again. A system that was
  // never reached has not gone; its ticks just find no cursor.
  virtual bool windowSystemGone() = 0;
};

}  // namespace sky
