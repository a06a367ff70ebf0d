/*
 * Picks the capture backend in two steps: the environment is first copied into plain strings, then
 * the choice is made from those and, at most, one call of the probe.
 */
#include "platform/pipewire/screen_backend_choice.h"

#include <cstdlib>

namespace sky {
namespace {

std::string variable(const char* name) {
  // getenv gives null for an unset variable, which a std::string must not be built from.
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

ScreenBackendEnvironment screenBackendEnvironment() {
  return {.forced = variable(kScreenBackendVariable),
          .waylandDisplay = variable("WAYLAND_DISPLAY"),
          .sessionType = variable("XDG_SESSION_TYPE")};
}

ScreenBackend chooseScreenBackend(const ScreenBackendEnvironment& env,
                                  const std::function<bool()>& gnomeReachable) {
  if (env.forced == "x11") return ScreenBackend::kX11;
  if (env.forced == "gnome") return ScreenBackend::kGnome;
  if (env.forced == "portal") return ScreenBackend::kPortal;
  const bool wayland = !env.waylandDisplay.empty() || env.sessionType == "wayland";
  if (!wayland) return ScreenBackend::kX11;
  return gnomeReachable() ? ScreenBackend::kGnome : ScreenBackend::kPortal;
}

}  // namespace sky
