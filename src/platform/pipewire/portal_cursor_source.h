#pragma once
// The cursor monitor's view of a Wayland desktop reached through its portal:
// the cursor metadata of a screen cast restored from the stored token (no
// dialog), classified as on GNOME's own API (gnome_cursor_source.h). The
// token grants the one monitor the user chose: the pointer is followed there
// only.
//
//   std::unique_ptr<CursorSource> source = makePortalCursorSource();   // at once
//   auto shown = source->currentCursor();   // opens the session; no value until a bitmap came
//
// Without a stored token, or a portal that will not restore it, the cursor
// cannot be watched: every tick finds no cursor and the job waits for its
// input to close, as on X11 without a display. The session's newest token
// replaces the stored one.

#include <memory>

#include "cursor/cursor_source.h"

namespace sky {

std::unique_ptr<CursorSource> makePortalCursorSource();

}  // namespace sky
