#pragma once
// The desktop of an X11 session with a freedesktop file manager.
//
//   auto workspace = makeX11Workspace();   // connects lazily, never null
//
// - The file manager is the owner of the session-bus name
//   org.freedesktop.FileManager1 (at most one instance); its process id comes
//   from the bus. Its identifier is that bus name.
// - The frontmost application is the process (_NET_WM_PID) of the window the
//   root's _NET_ACTIVE_WINDOW names. It is the file manager when that process
//   id equals the bus name owner's; any other application has no identifier.
//   A file manager whose windows and bus name live in different processes is
//   therefore never frontmost.
// - The folder query reads the file manager's OpenWindowsWithLocations and
//   takes the entry of the active window (its _GTK_WINDOW_OBJECT_PATH), first
//   location, as a local path. With no window open it answers the user's
//   desktop folder (XDG user dirs, else ~/Desktop). The AppleScript it is
//   handed has no meaning here and is not read.

#include <memory>

#include "desktop/workspace.h"

namespace sky {

std::unique_ptr<Workspace> makeX11Workspace();

}  // namespace sky
