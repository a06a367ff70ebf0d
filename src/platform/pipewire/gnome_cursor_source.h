#pragma once
// The cursor monitor's view of a GNOME Wayland session: the shown cursor is
// the cursor metadata of a screen cast of mutter's first monitor (mutter's
// own API, no dialog), the reference cursors come from the cursor theme mutter
// uses (GNOME's interface settings), through Xcursor.
//
//   std::unique_ptr<CursorSource> source = makeGnomeCursorSource();   // at once
//   auto shown = source->currentCursor();     // no value until mutter sent one
//
// The screen cast is opened by the first currentCursor() (it blocks for the
// D-Bus round trips and the link), once: without mutter every tick finds no
// cursor. A shown bitmap names the theme size of its larger side; a 0x0
// bitmap (a hidden cursor) gives no bytes. Once the stream ends (mutter or
// PipeWire gone) the window system is gone.

#include <functional>
#include <memory>

#include "cursor/cursor_source.h"
#include "platform/pipewire/pipewire_cursor_stream.h"

namespace sky {

std::unique_ptr<CursorSource> makeGnomeCursorSource();

// A screen cast's cursor stream and the session that keeps its node alive.
struct ScreenCastCursor {
  std::shared_ptr<void> session;
  std::unique_ptr<PipeWireCursorStream> stream;  // declared last: reset first
};

// The same source on a screen cast `open` makes, called by the first
// currentCursor() and never again; a null stream is a desktop whose cursor
// cannot be watched (every tick finds no cursor).
std::unique_ptr<CursorSource> makeScreenCastCursorSource(std::function<ScreenCastCursor()> open);

}  // namespace sky
