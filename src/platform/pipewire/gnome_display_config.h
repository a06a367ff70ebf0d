#pragma once
// The monitors of a GNOME session as org.gnome.Mutter.DisplayConfig reports
// them (GetCurrentState), turned into displays.
//
//   GVariant* state = ...;   // the reply's body, type
//   (ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}) DisplayList displays =
//   gnomeDisplaysFromState(state);
//
// A display's id is derived from its connector name alone, so the same
// connector ("Meta-0", "DP-1") has the same id in every run and every session:
// FNV-1a (32 bits) of the name's bytes, with the top bit set (an X11 output's
// id has 29 bits, so the two backends' ids never meet).

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/screen_source.h"

namespace sky {

inline constexpr const char* kDisplayConfigService = "org.gnome.Mutter.DisplayConfig";
inline constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";

uint32_t gnomeDisplayId(std::string_view connector);

// Only the monitors that are part of the desktop (in a logical monitor) are
// listed, in the order of the logical monitors. Bounds are in the layout's
// coordinates: with the logical layout mode the mode's size is divided by the
// logical monitor's scale; a rotation by 90 or 270 degrees swaps width and height.
DisplayList gnomeDisplaysFromState(GVariant* state);

// The monitors' configuration in the state (every monitor with its modes,
// the logical monitors with their place, scale and rotation, the layout
// mode) as text to compare: it changes with any reconfiguration, not with
// the state's serial. No value for a reply of another shape.
std::optional<std::string> gnomeMonitorLayout(GVariant* state);

}  // namespace sky
