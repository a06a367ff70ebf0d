#include "platform/pipewire/gnome_cursor_source.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cursor/cursor_reference_table.h"
#include "platform/glib/gnome_cursor_setting.h"
#include "platform/glib/session_bus.h"
#include "platform/pipewire/gnome_display_config.h"
#include "platform/pipewire/gnome_screen_cast_session.h"
#include "platform/pipewire/pipewire_cursor_rules.h"
#include "platform/xcursor/xcursor_themes.h"

namespace sky {
namespace {

// The themes the programs of a GNOME Wayland session draw from: mutter and GTK
// from GNOME's setting; Xwayland programs and Wayland clients of other
// toolkits from the X cursor default theme, or from XCURSOR_THEME where the
// session sets it (this process inherits the session's environment).
std::vector<XcursorTheme> gnomeSessionCursorThemes() {
  const GnomeCursorSetting setting = gnomeCursorSetting().value_or(GnomeCursorSetting{});
  const XcursorTheme gnome{.name = setting.theme, .size = setting.size};
  std::vector<XcursorTheme> themes = {gnome, {.name = std::nullopt, .size = gnome.size}};
  if (const char* name = std::getenv("XCURSOR_THEME"))
    themes.push_back({.name = std::string(name), .size = gnome.size});
  return distinctThemes(std::move(themes));
}

// Used on the monitor's tick queue only.
class ScreenCastCursorSource final : public CursorSource {
 public:
  explicit ScreenCastCursorSource(std::function<ScreenCastCursor()> open)
      : open_(std::move(open)) {}

  CursorImages standardCursor(StandardCursor which, CursorSize size) override {
    return loadThemeImages(xcursorNames(which), size);
  }

  std::optional<CursorImages> windowResizeCursor(WindowResizeCursor which,
                                                 CursorSize size) override {
    CursorImages images = loadThemeImages(xcursorNames(which), size);
    if (images.empty()) return std::nullopt;
    return images;
  }

  std::optional<CursorImage> currentCursor() override {
    open();
    placedAt_.clear();
    for (const auto& stream : cast_.streams) placedAt_.push_back(stream->pointerPlacedAt());
    const std::optional<size_t> showing = streamShowingPointer(placedAt_);
    if (!showing) return std::nullopt;
    std::optional<CursorBitmap> bitmap = cast_.streams[*showing]->latest();
    if (!bitmap) return std::nullopt;
    CursorImage image{.size = cursorReferenceSize(bitmap->width, bitmap->height)};
    if (bitmap->argb && bitmap->width > 0 && bitmap->height > 0) {
      image.bytes = gnomeCursorImageBytes(bitmap->width, bitmap->height, uint32_t(bitmap->hotX),
                                          uint32_t(bitmap->hotY), *bitmap->argb);
    }
    return image;
  }

  // Gone when every monitor's stream has ended; a monitor unplugged while
  // the others stay leaves its stream ended and never showing the pointer
  // again.
  bool windowSystemGone() override {
    if (cast_.streams.empty()) return false;
    for (const auto& stream : cast_.streams) {
      if (!stream->ended()) return false;
    }
    return true;
  }

 private:
  void open() {
    if (opened_) return;
    opened_ = true;
    cast_ = open_();
  }

  CursorImages loadThemeImages(std::span<const char* const> names, CursorSize size) {
    if (!themes_) themes_ = gnomeSessionCursorThemes();
    return loadXcursorImages(*themes_, names, size, gnomeCursorImageBytes);
  }

  const std::function<ScreenCastCursor()> open_;
  bool opened_ = false;
  std::optional<std::vector<XcursorTheme>> themes_;
  ScreenCastCursor cast_;
  std::vector<uint64_t> placedAt_;  // reused by every tick
};

// The monitors mutter lists now; empty when it cannot say.
std::vector<DisplayInfo> gnomeMonitors() {
  GDBusConnectionPtr bus = connectSessionBus();
  if (!bus) return {};
  std::string failure;
  GVariantPtr state = gnomeDisplayState(bus.get(), failure);
  if (!state) return {};
  DisplayList list = gnomeDisplaysFromState(state.get());
  return list ? std::move(list).value() : std::vector<DisplayInfo>{};
}

// mutter sends a monitor's stream the cursor only while the pointer is on
// that monitor: one screen cast per monitor, through mutter's own API. The
// monitors are those of the start; one that cannot be cast is left out.
ScreenCastCursor openGnomeScreenCastCursors() {
  ScreenCastCursor cast;
  for (const DisplayInfo& monitor : gnomeMonitors()) {
    auto session = GnomeScreenCastSession::open(monitor.id, GnomeCursorMode::kMetadata);
    if (!session) continue;
    auto stream = PipeWireCursorStream::open((*session)->node());
    if (!stream) continue;
    cast.sessions.push_back(std::move(session).value());
    cast.streams.push_back(std::move(stream));
  }
  return cast;
}

}  // namespace

std::unique_ptr<CursorSource> makeScreenCastCursorSource(std::function<ScreenCastCursor()> open) {
  return std::make_unique<ScreenCastCursorSource>(std::move(open));
}

std::unique_ptr<CursorSource> makeGnomeCursorSource() {
  return makeScreenCastCursorSource(openGnomeScreenCastCursors);
}

}  // namespace sky
