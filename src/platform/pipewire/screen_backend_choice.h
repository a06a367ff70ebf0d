#pragma once
// Which screen backend a job uses, from the environment.
//
//   ScreenBackend b = chooseScreenBackend(screenBackendEnvironment(), gnomeScreenCastReachable);
//
// SKYLANTERN_CAPTURE_BACKEND=x11|gnome|portal forces one; any other value is
// ignored. Otherwise: in a Wayland session (WAYLAND_DISPLAY set and not empty,
// or XDG_SESSION_TYPE=wayland) GNOME's screen-cast API when it is on the
// session bus, else the portal; outside one, X11. The choice is never printed.

#include <functional>
#include <string>

namespace sky {

enum class ScreenBackend { kX11, kGnome, kPortal };

inline constexpr const char* kScreenBackendVariable = "SKYLANTERN_CAPTURE_BACKEND";

struct ScreenBackendEnvironment {
  std::string forced;          // SKYLANTERN_CAPTURE_BACKEND
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string sessionType;     // XDG_SESSION_TYPE
};

// The process's environment (unset variables are empty).
ScreenBackendEnvironment screenBackendEnvironment();

// `gnomeReachable` is asked only when the answer depends on it.
ScreenBackend chooseScreenBackend(const ScreenBackendEnvironment& env,
                                  const std::function<bool()>& gnomeReachable);

}  // namespace sky
