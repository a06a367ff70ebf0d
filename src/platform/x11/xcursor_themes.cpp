/*
 * Finds which cursor themes to use and loads their images through Xcursor.
 * gnomeInterfaceCursorTheme reads one candidate from GSettings, distinctThemes reduces a candidate
 * list to one entry per name, and loadXcursorImages turns themes and alternative cursor names into
 * encoded images. A theme without a name stands for Xcursor's default and reaches the library as a
 * null theme name.
 */
#include "platform/x11/xcursor_themes.h"

#include <X11/Xcursor/Xcursor.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include "platform/glib/glib_ptr.h"

namespace sky {
namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr int kGnomeDefaultCursorSize = 24;

struct XcursorImageDeleter {
  void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};

}  // namespace

std::vector<XcursorTheme> distinctThemes(std::vector<XcursorTheme> themes) {
  std::vector<XcursorTheme> kept;
  for (XcursorTheme& theme : themes) {
    // An empty name and "default" become no name before the comparison, so that all three
    // spellings count as one theme.
    if (theme.name && (theme.name->empty() || *theme.name == "default")) theme.name.reset();
    // Sizes are not compared, so the first entry wins: "default" at 32 followed by an unnamed
    // theme at 24 leaves one unnamed theme at 32.
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const XcursorTheme& k) { return k.name == theme.name; });
    if (!seen) kept.push_back(std::move(theme));
  }
  return kept;
}

// Without the schema installed GSettings would abort: it is looked up first.
std::optional<XcursorTheme> gnomeInterfaceCursorTheme() {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  // TRUE extends the lookup to the parent schema sources as well.
  const GSettingsSchemaPtr schema(
      schemas ? g_settings_schema_source_lookup(schemas, kInterfaceSchema, TRUE) : nullptr);
  if (!schema) return std::nullopt;
  const GObjectPtr<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  XcursorTheme theme{.size = kGnomeDefaultCursorSize};
  if (const GCharPtr name{g_settings_get_string(settings.get(), "cursor-theme")}; name && *name) {
    theme.name = name.get();
  }
  // A size of zero or below leaves the default of 24 in place.
  if (int size = g_settings_get_int(settings.get(), "cursor-size"); size > 0) theme.size = size;
  return theme;
}

CursorImages loadXcursorImages(std::span<const XcursorTheme> themes,
                               std::span<const char* const> names, CursorSize size,
                               CursorImageEncoder encode) {
  CursorImages images;
  for (const XcursorTheme& theme : themes) {
    const char* themeName = theme.name ? theme.name->c_str() : nullptr;
    // A theme whose images are not squares of their nominal size is found
    // at its own size whatever size the shown image names.
    std::vector<int> sizes = {theme.size};
    // Theme size 24 with a requested 48 loads 24 and then 48; a requested 24 adds nothing, which
    // avoids encoding the same image twice.
    if (size != kSourceCursorSize && static_cast<int>(size) != theme.size)
      sizes.push_back(static_cast<int>(size));
    for (const int themeSize : sizes) {
      for (const char* name : names) {
        std::unique_ptr<XcursorImage, XcursorImageDeleter> image(
            XcursorLibraryLoadImage(name, themeName, themeSize));
        if (!image) continue;
        static_assert(sizeof(XcursorPixel) == sizeof(uint32_t));
        images.push_back(encode(image->width, image->height, image->xhot, image->yhot,
                                {image->pixels, size_t{image->width} * image->height}));
        // The names are alternatives in order of preference: the first that loads ends the search
        // for this size. If none loads, the size adds no image.
        break;
      }
    }
  }
  return images;
}

}  // namespace sky
