#pragma once
// The desktop portal's screen-cast dialog in the Wayland test session,
// answered as a person would: tests/platform_pipewire/portal_dialog_clicker.py
// clicks through a mutter RemoteDesktop session, never the helper.
//
//   auto granted = permissionRequestAnsweredWith({kPortalMonitorRow, kPortalShareButton}, env);
//   ASSERT_EQ(granted.out, "GRANTED\n");   // the token is stored under env's XDG_STATE_HOME

#include <string>
#include <vector>

#include "support/run_process.h"

namespace sky::test {

// Where GNOME's dialog puts its controls on the session's 1280x720 monitor
// (the dialog is centred): the monitor's row, which must be chosen first, and
// the two buttons of the title bar.
inline constexpr const char* kPortalMonitorRow = "640,386";
inline constexpr const char* kPortalShareButton = "852,233";
inline constexpr const char* kPortalCancelButton = "430,233";

// `permission-request` with `env` in place, its dialog answered by clicks on
// `points`.
RunResult permissionRequestAnsweredWith(const std::vector<std::string>& points,
                                        const std::vector<std::string>& env);

}  // namespace sky::test
