#pragma once
// The screen of a Wayland desktop through its desktop portal
// (org.freedesktop.portal.ScreenCast), as GNOME, KDE and wlroots desktops
// offer it.
//
//   if (!portalScreenCastMissing()) source = makePortalScreenSource();
//   DisplayList displays = source->listDisplays();   // the one monitor of the stored token
//   auto stream = source->open(display, config, observer, queue);
//
// The user chooses the monitor once, in the portal's dialog, through
// `permission-request` (makePortalScreenAccess); the portal's restore token is
// stored (portal_restore_token.h) and every later session restores it without
// a dialog. No job but `permission-request` ever opens the dialog: with no
// stored token, listing and streaming fail with PipeWireErrc::kNotGranted at
// once, or, where the portal failed on its own when permission-request asked
// it, with CaptureErrc::kNoDesktopScreenCapture and its reason. Each
// session's newest token replaces the stored one. Our processes restore the
// token one at a time (portal_start_lock.h); one that waits 15 s for its turn
// fails with PipeWireErrc::kPortalBusy.
//
// listDisplays() starts a session to learn the stream's place and size and
// keeps it for the next open(), whose stream then needs no second session.
// open() and listDisplays() block for the D-Bus round trips.

#include <memory>

#include "capture/screen_access.h"
#include "capture/screen_source.h"
#include "platform/pipewire/portal_screen_cast.h"

namespace sky {

// An open session and the stream it started.
struct RestoredPortalSession {
  std::unique_ptr<PortalScreenCast> cast;
  PortalStream stream;
};

// A session restored from the stored token without a dialog, the pointer
// shown as `cursor` says; the newest token replaces the stored one. No
// stored token: Error(PipeWireErrc::kNotGranted) at once (the failure the
// portal left, where it left one).
Result<RestoredPortalSession> restorePortalSession(PortalCursorMode cursor);

std::unique_ptr<ScreenSource> makePortalScreenSource();

// preflight: a token is stored (no D-Bus at all). request: the stored token
// if there is one (granted at once where the portal still knows it), else
// the portal's dialog; granted when the portal shared and its new token is
// stored, denied otherwise: the user refused or did not answer, the portal
// failed (its reason is kept for capture), or nothing could be stored.
std::unique_ptr<ScreenAccess> makePortalScreenAccess();

}  // namespace sky
