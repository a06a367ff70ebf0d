#pragma once
// The desktop of an X11 session with a freedesktop file manager.
//
//   auto workspace = makeX11Workspace();   // connects lazily, never null
//
// - The file manager is the owner of the session-bus name
//   org.freedesktop.FileManager1 (at most one instance); its process id comes
//   from the bus.
// - It is in front when the window that the root's _NET_ACTIVE_WINDOW names
//   belongs (_NET_WM_PID) to that process. A file manager whose windows and
//   bus name live in different processes is therefore never in front.
// - The front folder comes from the file manager that was found in front: its
//   OpenWindowsWithLocations entry for the active window (matched by the
//   window's _GTK_WINDOW_OBJECT_PATH), first location, as a local path. With
//   no window open it is the user's desktop folder (XDG user dirs, else
//   ~/Desktop).

#include <memory>

#include "desktop/workspace.h"

namespace sky {

std::unique_ptr<Workspace> makeX11Workspace();

}  // namespace sky
