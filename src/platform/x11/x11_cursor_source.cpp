#include "platform/x11/x11_cursor_source.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <xcb/xfixes.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cursor/cursor_reference_table.h"
#include "platform/glib/gnome_cursor_setting.h"
#include "platform/x11/xcb_connection.h"
#include "platform/x11/xsettings_cursor_theme.h"
#include "platform/xcursor/xcursor_themes.h"

namespace sky {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct XFreer {
  void operator()(void* data) const { XFree(data); }
};

// The announcement of the display's XSETTINGS manager (GTK's settings on
// desktops that run one); nothing when no manager owns the selection.
XSettingsCursorTheme xsettingsOf(Display* display) {
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (owner == None) return {};
  const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The manager may vanish meanwhile: a BadWindow then only fails the read.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int status = XGetWindowProperty(display, owner, settings, 0, 64 * 1024, False, settings,
                                        &type, &format, &items, &after, &data);
  XSync(display, False);
  XSetErrorHandler(previous);
  std::unique_ptr<unsigned char, XFreer> held(data);
  if (status != Success || !data || format != 8) return {};
  return xsettingsCursorTheme({data, items});
}

// Xcursor reads the theme and size from the display's resources and the
// environment (XCURSOR_THEME), GTK from the XSETTINGS manager or GNOME's
// settings; only Xlib can ask the display, so a short-lived connection does.
// X programs without a theme of their own draw from the unnamed default.
std::optional<std::vector<XcursorTheme>> displayCursorThemes() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  const int xcursorSize = XcursorGetDefaultSize(display.get());
  std::vector<XcursorTheme> themes;
  const char* xcursorName = XcursorGetTheme(display.get());
  themes.push_back({.name = xcursorName ? std::optional<std::string>(xcursorName) : std::nullopt,
                    .size = xcursorSize});
  themes.push_back({.name = std::nullopt, .size = xcursorSize});
  if (XSettingsCursorTheme gtk = xsettingsOf(display.get()); gtk.name)
    themes.push_back({.name = gtk.name, .size = gtk.size.value_or(xcursorSize)});
  if (auto gnome = gnomeCursorSetting())
    themes.push_back({.name = gnome->theme, .size = gnome->size});
  return distinctThemes(std::move(themes));
}

// A connection that XFixes answers cursor requests on, which it does only
// after the client has announced its version.
std::optional<XcbConnection> openXFixesConnection() {
  auto connection = XcbConnection::open();
  if (!connection) return std::nullopt;
  xcb_connection_t* c = connection->get();
  XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
  if (!version || version->major_version < 1) return std::nullopt;
  return connection;
}

// Holds an XCB connection with XFixes announced, and the display's theme,
// both made on first use: connecting waits for the server, and the caller's
// queue is the one that may wait (see CursorSource). Used on that queue only.
class X11CursorSource final : public CursorSource {
 public:
  CursorImages standardCursor(StandardCursor which, CursorSize size) override {
    return loadThemeImages(xcursorNames(which), size);
  }

  std::optional<CursorImages> windowResizeCursor(WindowResizeCursor which,
                                                 CursorSize size) override {
    CursorImages images = loadThemeImages(xcursorNames(which), size);
    if (images.empty()) return std::nullopt;
    return images;
  }

  bool windowSystemGone() override { return connection_ && connection_->hasError(); }

  std::optional<CursorImage> currentCursor() override {
    open();
    if (!connection_ || connection_->hasError()) return std::nullopt;
    xcb_connection_t* c = connection_->get();
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply) return std::nullopt;
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    const size_t expected = size_t{reply->width} * reply->height;
    if (length < 0 || static_cast<size_t>(length) != expected) return CursorImage{};
    // A program may draw at another size than the display's (GTK's own
    // setting): the image names the size its references are loaded at.
    return CursorImage{.bytes = x11CursorImageBytes(
                           reply->width, reply->height, reply->xhot, reply->yhot,
                           {xcb_xfixes_get_cursor_image_cursor_image(reply.get()), expected}),
                       .size = cursorReferenceSize(reply->width, reply->height)};
  }

 private:
  void open() {
    if (opened_) return;
    opened_ = true;
    connection_ = openXFixesConnection();
    if (connection_) themes_ = displayCursorThemes();
  }

  // The themes are read once: a theme changed while the job runs is not
  // followed.
  CursorImages loadThemeImages(std::span<const char* const> names, CursorSize size) {
    open();
    if (!themes_) return {};
    return loadXcursorImages(*themes_, names, size, x11CursorImageBytes);
  }

  bool opened_ = false;
  std::optional<XcbConnection> connection_;
  std::optional<std::vector<XcursorTheme>> themes_;
};

}  // namespace

CursorImageBytes x11CursorImageBytes(uint32_t width, uint32_t height, uint32_t xhot, uint32_t yhot,
                                     std::span<const uint32_t> pixels) {
  const uint32_t header[] = {width, height, xhot, yhot};
  CursorImageBytes bytes(sizeof header + pixels.size_bytes());
  std::memcpy(bytes.data(), header, sizeof header);
  if (!pixels.empty())
    std::memcpy(bytes.data() + sizeof header, pixels.data(), pixels.size_bytes());
  return bytes;
}

std::unique_ptr<CursorSource> makeX11CursorSource() { return std::make_unique<X11CursorSource>(); }

}  // namespace sky
