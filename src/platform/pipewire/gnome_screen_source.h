#pragma once
// The screen of a GNOME Wayland session through mutter's own screen-cast API
// (org.gnome.Mutter.ScreenCast): no dialog, as an unattended host needs.
//
//   if (gnomeScreenCastReachable()) source = makeGnomeScreenSource();
//   DisplayList displays = source->listDisplays();   // org.gnome.Mutter.DisplayConfig
//   auto stream = source->open(display, config, observer, queue);
//
// A stream records the display's connector (RecordMonitor, the pointer left
// out of the picture) in a screen-cast session of its own, on a bus
// connection of its own: mutter ends a session when the connection that made
// it closes. The frames are the session's PipeWire stream
// (pipewire_screen_stream.h). open() blocks for the D-Bus round trips and the
// link (a few seconds at most); listDisplays() for one D-Bus call.

#include <memory>
#include <optional>
#include <string>

#include "capture/screen_access.h"
#include "capture/screen_source.h"

namespace sky {

// Whether mutter's screen-cast service has an owner on the session bus.
bool gnomeScreenCastReachable();

std::unique_ptr<ScreenSource> makeGnomeScreenSource();

// mutter's monitor layout now (gnomeMonitorLayout); no value when its
// DisplayConfig does not answer: another desktop, or mutter is gone.
std::optional<std::string> currentGnomeMonitorLayout();

// Granted while mutter's screen-cast service is reachable: its API shows no
// dialog, so a request is the same question.
std::unique_ptr<ScreenAccess> makeGnomeScreenAccess();

}  // namespace sky
