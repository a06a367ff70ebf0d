#pragma once
// The cursor themes the programs of a desktop draw their cursors from, and the
// images of one cursor in each of them, through Xcursor.
//
//   std::vector<XcursorTheme> themes = distinctThemes({desktopTheme, {std::nullopt, 24}});
//   CursorImages ibeams = loadXcursorImages(themes, xcursorNames(StandardCursor::kIBeam), 32,
//   encode);
//
// A desktop may have several: GTK draws from its own setting, X programs and
// other toolkits from the X cursor default theme or XCURSOR_THEME, and a
// compositor from its own setting again. A cursor is recognised when it equals
// its image in any of them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cursor/cursor_source.h"

namespace sky {

struct XcursorTheme {
  std::optional<std::string> name;  // no value: Xcursor's "default" theme
  int size = 0;                     // the nominal size programs ask for
  bool operator==(const XcursorTheme&) const = default;
};

// `themes` in order without repeats of a name; "default" is the unnamed
// theme, and an empty name is none. The first size given for a name stays.
std::vector<XcursorTheme> distinctThemes(std::vector<XcursorTheme> themes);

// The theme names tried for a reference cursor, first found wins: the X
// cursor-font name, then the freedesktop names of the same shape.
std::span<const char* const> xcursorNames(StandardCursor which);
// The window-resize cursors exist only in themes that carry these names.
std::span<const char* const> xcursorNames(WindowResizeCursor which);

using CursorImageEncoder = CursorImageBytes (*)(uint32_t width, uint32_t height, uint32_t xhot,
                                                uint32_t yhot, std::span<const uint32_t> pixels);

// For each theme, the image of the first of `names` that it (or a theme it
// inherits) has at the theme's own size and, unless kSourceCursorSize, at
// `size` too; themes without any of the names add nothing. Images may repeat.
CursorImages loadXcursorImages(std::span<const XcursorTheme> themes,
                               std::span<const char* const> names, CursorSize size,
                               CursorImageEncoder encode);

}  // namespace sky
