#pragma once
// The cursor monitor's view of an X display: the cursor shown right now comes
// from XFixes, the reference cursors (Xcursor) from every theme a program on
// the display may draw from: the display's own (XCURSOR_THEME, the
// Xcursor.theme resource), the unnamed default, the XSETTINGS manager's
// Gtk/CursorThemeName and GNOME's setting, each at its size and at the size a
// shown image names.
//
//   std::unique_ptr<CursorSource> source = makeX11CursorSource();   // at once
//   auto shown = source->currentCursor();     // no value without a display
//
// The display (DISPLAY as it is at the first call) is opened by the first
// call, not by the factory. Without a display every tick finds no cursor and
// no theme image is loaded. Once an open connection breaks (the server died)
// the window system is gone.

#include <cstdint>
#include <memory>
#include <span>

#include "cursor/cursor_source.h"

namespace sky {

std::unique_ptr<CursorSource> makeX11CursorSource();

// The bytes by which cursor images are compared: size, hotspot and the
// premultiplied ARGB pixels, row by row. XFixes' image of a themed cursor and
// the theme's own image give the same bytes.
CursorImageBytes x11CursorImageBytes(uint32_t width, uint32_t height, uint32_t xhot, uint32_t yhot,
                                     std::span<const uint32_t> pixels);

}  // namespace sky
