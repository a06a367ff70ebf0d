/*
 * Reads the cursor theme and size from GSettings, keeping the struct's defaults for an empty name
 * or a size of 0 or less.
 */
#include "platform/glib/gnome_cursor_setting.h"

#include <gio/gio.h>

#include "platform/glib/glib_ptr.h"

namespace sky {
namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

}  // namespace

// Without the schema installed GSettings would abort: it is looked up first.
std::optional<GnomeCursorSetting> gnomeCursorSetting() {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  // TRUE makes the lookup go on into the parent sources when the first one lacks the schema.
  const GSettingsSchemaPtr schema(
      schemas ? g_settings_schema_source_lookup(schemas, kInterfaceSchema, TRUE) : nullptr);
  if (!schema) return std::nullopt;
  const GObjectPtr<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  GnomeCursorSetting setting;
  if (const GCharPtr name{g_settings_get_string(settings.get(), "cursor-theme")}; name && *name) {
    setting.theme = name.get();
  }
  // A stored 0 leaves 24 in place, while 48 replaces it.
  if (int size = g_settings_get_int(settings.get(), "cursor-size"); size > 0) setting.size = size;
  return setting;
}

}  // namespace sky
