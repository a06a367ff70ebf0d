#pragma once
// GNOME's cursor theme and size (org.gnome.desktop.interface), which mutter
// and GTK draw from.
//
//   std::optional<GnomeCursorSetting> gnome = gnomeCursorSetting();  // "Adwaita", 24

#include <optional>
#include <string>

namespace sky {

inline constexpr int kGnomeDefaultCursorSize = 24;

struct GnomeCursorSetting {
  std::optional<std::string> theme;  // no value: the unnamed theme
  int size = kGnomeDefaultCursorSize;
};

// No value where the schema is not installed. An empty name or size keeps the
// schema's meaning of none: the unnamed theme, 24.
std::optional<GnomeCursorSetting> gnomeCursorSetting();

}  // namespace sky
