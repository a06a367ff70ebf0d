#pragma once
// Owning holders for the GLib and GIO objects the backends keep, so that no
// file writes its own deleter.
//
//   GObjectPtr<GSettings> settings(g_settings_new("org.gnome.desktop.interface"));
//   GVariantPtr value(g_settings_get_value(settings.get(), "cursor-size"));
//
// Each takes over one reference (or, for GError and gchar, the whole value);
// none adds one. A floating GVariant must be sunk before it is held.

#include <gio/gio.h>

#include <memory>

namespace sky {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

using GDBusConnectionPtr = GObjectPtr<GDBusConnection>;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GCharFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<gchar, GCharFree>;

struct GMainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GSettingsSchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using GSettingsSchemaPtr = std::unique_ptr<GSettingsSchema, GSettingsSchemaUnref>;

}  // namespace sky
