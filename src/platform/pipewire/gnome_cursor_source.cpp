#include "platform/pipewire/gnome_cursor_source.h"

#include <X11/Xcursor/Xcursor.h>
#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>

#include "cursor/cursor_reference_table.h"
#include "platform/pipewire/gnome_screen_cast_session.h"
#include "platform/pipewire/pipewire_cursor_rules.h"
#include "platform/pipewire/pipewire_cursor_stream.h"
#include "platform/x11/x11_cursor_source.h"

namespace sky {
namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr int kGnomeDefaultCursorSize = 24;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct XcursorImageDeleter {
  void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};

struct CursorTheme {
  std::optional<std::string> name;  // no value: Xcursor's "default" theme
  int size = kGnomeDefaultCursorSize;
};

// The theme mutter draws its cursors from. Without the schema installed,
// GSettings would abort: it is looked up first.
CursorTheme gnomeCursorTheme() {
  CursorTheme theme;
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      schemas ? g_settings_schema_source_lookup(schemas, kInterfaceSchema, TRUE) : nullptr;
  if (!schema) return theme;
  std::unique_ptr<GSettings, ObjectUnref> settings(g_settings_new_full(schema, nullptr, nullptr));
  g_settings_schema_unref(schema);
  if (gchar* name = g_settings_get_string(settings.get(), "cursor-theme")) {
    if (*name) theme.name = name;
    g_free(name);
  }
  if (int size = g_settings_get_int(settings.get(), "cursor-size"); size > 0) theme.size = size;
  return theme;
}

// Used on the monitor's tick queue only.
class ScreenCastCursorSource final : public CursorSource {
 public:
  explicit ScreenCastCursorSource(std::function<ScreenCastCursor()> open)
      : open_(std::move(open)) {}

  // A Wayland client has no Dock icon or menu bar to hide.
  void becomeAccessory() override {}

  CursorImage standardCursor(StandardCursor which, CursorSize size) override {
    return {.bytes = loadThemeImage(x11CursorNames(which), size)};
  }

  std::optional<CursorImage> windowResizeCursor(WindowResizeCursor which,
                                                CursorSize size) override {
    auto bytes = loadThemeImage(x11CursorNames(which), size);
    if (!bytes) return std::nullopt;
    return CursorImage{.bytes = std::move(bytes)};
  }

  std::optional<CursorImage> currentCursor() override {
    open();
    if (!cast_.stream) return std::nullopt;
    std::optional<CursorBitmap> bitmap = cast_.stream->latest();
    if (!bitmap) return std::nullopt;
    CursorImage image{.size = cursorReferenceSize(bitmap->width, bitmap->height)};
    if (bitmap->argb && bitmap->width > 0 && bitmap->height > 0) {
      image.bytes = gnomeCursorImageBytes(bitmap->width, bitmap->height, uint32_t(bitmap->hotX),
                                          uint32_t(bitmap->hotY), *bitmap->argb);
    }
    return image;
  }

  bool windowSystemGone() override { return cast_.stream && cast_.stream->ended(); }

 private:
  void open() {
    if (opened_) return;
    opened_ = true;
    cast_ = open_();
  }

  std::optional<CursorImageBytes> loadThemeImage(std::span<const char* const> names,
                                                 CursorSize size) {
    if (!theme_) theme_ = gnomeCursorTheme();
    const char* themeName = theme_->name ? theme_->name->c_str() : nullptr;
    const int themeSize = size == kSourceCursorSize ? theme_->size : static_cast<int>(size);
    for (const char* name : names) {
      std::unique_ptr<XcursorImage, XcursorImageDeleter> image(
          XcursorLibraryLoadImage(name, themeName, themeSize));
      if (!image) continue;
      static_assert(sizeof(XcursorPixel) == sizeof(uint32_t));
      return gnomeCursorImageBytes(image->width, image->height, image->xhot, image->yhot,
                                   {image->pixels, size_t{image->width} * image->height});
    }
    return std::nullopt;
  }

  const std::function<ScreenCastCursor()> open_;
  bool opened_ = false;
  std::optional<CursorTheme> theme_;
  ScreenCastCursor cast_;
};

// A screen cast of mutter's first monitor, through mutter's own API.
ScreenCastCursor openGnomeScreenCastCursor() {
  auto session = GnomeScreenCastSession::open(std::nullopt, GnomeCursorMode::kMetadata);
  auto* made = std::get_if<std::unique_ptr<GnomeScreenCastSession>>(&session);
  if (!made) return {};
  ScreenCastCursor cast;
  cast.stream = PipeWireCursorStream::open((*made)->node());
  if (cast.stream) cast.session = std::move(*made);
  return cast;
}

}  // namespace

std::unique_ptr<CursorSource> makeScreenCastCursorSource(std::function<ScreenCastCursor()> open) {
  return std::make_unique<ScreenCastCursorSource>(std::move(open));
}

std::unique_ptr<CursorSource> makeGnomeCursorSource() {
  return makeScreenCastCursorSource(openGnomeScreenCastCursor);
}

}  // namespace sky
