#pragma once
// The cursor theme and size that an XSETTINGS manager announces to GTK
// programs (Gtk/CursorThemeName, Gtk/CursorThemeSize), read from the bytes of
// the manager's _XSETTINGS_SETTINGS property.
//
//   XSettingsCursorTheme theme = xsettingsCursorTheme(propertyBytes);
//   if (theme.name) themes.push_back({*theme.name, theme.size.value_or(24)});
//
// The bytes come from another program: any length, any content. A block that
// ends early or announces more than it holds gives what was read before it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sky {

struct XSettingsCursorTheme {
  std::optional<std::string> name;  // no value: not announced, or empty
  std::optional<int> size;          // no value: not announced, or not positive
  bool operator==(const XSettingsCursorTheme&) const = default;
};

XSettingsCursorTheme xsettingsCursorTheme(std::span<const uint8_t> property);

}  // namespace sky
