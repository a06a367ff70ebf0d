/*
 * Decides the screen backend from three environment variables and, in a Wayland session, from one
 * question to the caller. The environment is first copied into a plain struct, so the decision
 * itself reads no global state. A recognised forced value ends the decision before the session is
 * looked at.
 */
#include "platform/linux/screen_backend_choice.h"

#include <cstdlib>

namespace sky {
namespace {

// Unset and empty come out the same; a null from getenv must not reach the std::string
// constructor.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

ScreenBackendEnvironment screenBackendEnvironment() {
  return {.forced = variable(kScreenBackendVariable),
          .waylandDisplay = variable("WAYLAND_DISPLAY"),
          .sessionType = variable("XDG_SESSION_TYPE")};
}

const char* screenBackendName(ScreenBackend backend) {
  switch (backend) {
    case ScreenBackend::kX11:
      return "x11";
    case ScreenBackend::kGnome:
      return "gnome";
    case ScreenBackend::kPortal:
      return "portal";
  }
  return "x11";
}

ScreenBackendChoice chooseScreenBackend(const ScreenBackendEnvironment& env,
                                        const std::function<bool()>& gnomeReachable) {
  // The match is exact: "gnome" forces GNOME, while "GNOME" falls through and is reported as
  // ignored below.
  for (ScreenBackend forced :
       {ScreenBackend::kX11, ScreenBackend::kGnome, ScreenBackend::kPortal}) {
    if (env.forced == screenBackendName(forced))
      return {forced, "forced by " + std::string(kScreenBackendVariable) + "=" + env.forced};
  }
  const auto shown = [](const char* name, const std::string& value) {
    return std::string(name) + (value.empty() ? " unset" : "=" + value);
  };
  std::string read = shown("WAYLAND_DISPLAY", env.waylandDisplay) + ", " +
                     shown("XDG_SESSION_TYPE", env.sessionType);
  if (!env.forced.empty()) read += ", " + shown(kScreenBackendVariable, env.forced) + " ignored";
  // Either variable is enough: WAYLAND_DISPLAY=wayland-0 with XDG_SESSION_TYPE=x11 still counts as
  // Wayland.
  const bool wayland = !env.waylandDisplay.empty() || env.sessionType == "wayland";
  if (!wayland) return {ScreenBackend::kX11, "not a Wayland session: " + read};
  if (gnomeReachable()) {
    return {ScreenBackend::kGnome,
            "a Wayland session: " + read + "; org.gnome.Mutter.ScreenCast on the session bus"};
  }
  return {ScreenBackend::kPortal,
          "a Wayland session: " + read + "; no org.gnome.Mutter.ScreenCast on the session bus"};
}

}  // namespace sky
