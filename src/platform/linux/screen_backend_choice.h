#pragma once
// Which screen backend a job uses, from the environment.
//
//   ScreenBackendChoice c = chooseScreenBackend(screenBackendEnvironment(),
//   gnomeScreenCastReachable); c.backend == ScreenBackend::kGnome;  c.reason == "a Wayland session
//   (WAYLAND_DISPLAY=...) ..."
//
// SKYLANTERN_CAPTURE_BACKEND=x11|gnome|portal forces one; any other value is
// ignored. Otherwise: in a Wayland session (WAYLAND_DISPLAY set and not empty,
// or XDG_SESSION_TYPE=wayland) GNOME's screen-cast API when it is on the
// session bus, else the portal; outside one, X11. Only the `probe` job prints
// the choice, with its reason: the variables read and what decided.

#include <functional>
#include <string>

namespace sky {

enum class ScreenBackend { kX11, kGnome, kPortal };

struct ScreenBackendChoice {
  ScreenBackend backend = ScreenBackend::kX11;
  std::string reason;
};

// "x11", "gnome", "portal": the values SKYLANTERN_CAPTURE_BACKEND takes.
const char* screenBackendName(ScreenBackend backend);

inline constexpr const char* kScreenBackendVariable = "SKYLANTERN_CAPTURE_BACKEND";

struct ScreenBackendEnvironment {
  std::string forced;          // SKYLANTERN_CAPTURE_BACKEND
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string sessionType;     // XDG_SESSION_TYPE
};

// The process's environment (unset variables are empty).
ScreenBackendEnvironment screenBackendEnvironment();

// `gnomeReachable` is asked only when the answer depends on it.
ScreenBackendChoice chooseScreenBackend(const ScreenBackendEnvironment& env,
                                        const std::function<bool()>& gnomeReachable);

}  // namespace sky
