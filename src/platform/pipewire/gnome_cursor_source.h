#pragma once
// The cursor monitor's view of a GNOME Wayland session: the shown cursor is
// the cursor metadata of a screen cast of each of mutter's monitors (mutter's
// own API, no dialog), taken from the monitor the pointer was placed on last;
// the reference cursors come, through Xcursor, from every theme the session's
// programs draw from: GNOME's interface settings (mutter, GTK), the X cursor
// default theme and XCURSOR_THEME (Xwayland programs, other toolkits).
//
//   std::unique_ptr<CursorSource> source = makeGnomeCursorSource();   // at once
//   auto shown = source->currentCursor();     // no value until mutter sent one
//
// The screen cast is opened by the first currentCursor() (it blocks for the
// D-Bus round trips and the link), once: without mutter every tick finds no
// cursor. A shown bitmap names the theme size of its larger side; a 0x0
// bitmap (a hidden cursor) gives no bytes. Once every stream has ended
// (mutter or PipeWire gone) the window system is gone.

#include <functional>
#include <memory>
#include <vector>

#include "cursor/cursor_source.h"
#include "platform/pipewire/pipewire_cursor_stream.h"

namespace sky {

std::unique_ptr<CursorSource> makeGnomeCursorSource();

// The cursor streams of a desktop's screen casts, one per monitor, and the
// sessions that keep their nodes alive.
struct ScreenCastCursor {
  std::vector<std::shared_ptr<void>> sessions;
  std::vector<std::unique_ptr<PipeWireCursorStream>> streams;  // declared last: reset first
};

// The same source on the screen casts `open` makes, called by the first
// currentCursor() and never again; no stream is a desktop whose cursor
// cannot be watched (every tick finds no cursor).
std::unique_ptr<CursorSource> makeScreenCastCursorSource(std::function<ScreenCastCursor()> open);

}  // namespace sky
