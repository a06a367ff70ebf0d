#include "platform/x11/x11_cursor_source.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <xcb/xfixes.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "platform/x11/xcb_connection.h"

namespace sky {
namespace {

using Names = std::span<const char* const>;

constexpr const char* kArrow[] = {"left_ptr", "default"};
constexpr const char* kIBeam[] = {"xterm", "text"};
constexpr const char* kPointingHand[] = {"hand2", "pointer"};
constexpr const char* kCrosshair[] = {"crosshair"};
constexpr const char* kResizeLeftRight[] = {"sb_h_double_arrow", "ew-resize", "col-resize"};
constexpr const char* kResizeLeft[] = {"left_side", "w-resize"};
constexpr const char* kResizeRight[] = {"right_side", "e-resize"};
constexpr const char* kResizeUpDown[] = {"sb_v_double_arrow", "ns-resize", "row-resize"};
constexpr const char* kResizeUp[] = {"top_side", "n-resize"};
constexpr const char* kResizeDown[] = {"bottom_side", "s-resize"};
constexpr const char* kNotAllowed[] = {"not-allowed", "crossed_circle"};
constexpr const char* kOpenHand[] = {"openhand", "grab"};
constexpr const char* kClosedHand[] = {"closedhand", "grabbing"};
constexpr const char* kVerticalIBeam[] = {"vertical-text"};

// Indexed by StandardCursor.
constexpr std::array<Names, kStandardCursorCount> kStandardNames = {
    kArrow,      kIBeam,       kPointingHand, kCrosshair,     kResizeLeftRight,
    kResizeLeft, kResizeRight, kResizeUpDown, kResizeUp,      kResizeDown,
    kNotAllowed, kOpenHand,    kClosedHand,   kVerticalIBeam,
};

constexpr const char* kSizeHor[] = {"size_hor"};
constexpr const char* kSizeVer[] = {"size_ver"};
constexpr const char* kSizeBDiag[] = {"size_bdiag"};
constexpr const char* kSizeFDiag[] = {"size_fdiag"};

// Indexed by WindowResizeCursor.
constexpr std::array<Names, kWindowResizeCursorCount> kWindowResizeNames = {kSizeHor, kSizeVer,
                                                                            kSizeBDiag, kSizeFDiag};

struct XcursorImageDeleter {
  void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

struct CursorTheme {
  std::optional<std::string> name;  // no value: Xcursor's "default" theme
  int size = 0;
};

// Xcursor reads the theme and size from the display's resources and the
// environment; only Xlib can ask, so a short-lived Xlib connection does.
std::optional<CursorTheme> displayCursorTheme() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  CursorTheme theme;
  if (const char* name = XcursorGetTheme(display.get())) theme.name = name;
  theme.size = XcursorGetDefaultSize(display.get());
  return theme;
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
  // An X client has no Dock icon or menu bar to hide.
  void becomeAccessory() override {}

  CursorImage standardCursor(StandardCursor which, CursorSize size) override {
    return {.bytes = loadThemeImage(kStandardNames[static_cast<size_t>(which)], size)};
  }

  std::optional<CursorImage> windowResizeCursor(WindowResizeCursor which,
                                                CursorSize size) override {
    auto bytes = loadThemeImage(kWindowResizeNames[static_cast<size_t>(which)], size);
    if (!bytes) return std::nullopt;
    return CursorImage{.bytes = std::move(bytes)};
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
    return CursorImage{.bytes = x11CursorImageBytes(
                           reply->width, reply->height, reply->xhot, reply->yhot,
                           {xcb_xfixes_get_cursor_image_cursor_image(reply.get()), expected})};
  }

 private:
  void open() {
    if (opened_) return;
    opened_ = true;
    connection_ = openXFixesConnection();
    if (connection_) theme_ = displayCursorTheme();
  }

  // XFixes shows cursors at the display's size: a shown cursor never names
  // another, but a caller may ask for one.
  std::optional<CursorImageBytes> loadThemeImage(Names names, CursorSize size) {
    open();
    if (!theme_) return std::nullopt;
    const int themeSize = size == kSourceCursorSize ? theme_->size : static_cast<int>(size);
    const char* themeName = theme_->name ? theme_->name->c_str() : nullptr;
    for (const char* name : names) {
      std::unique_ptr<XcursorImage, XcursorImageDeleter> image(
          XcursorLibraryLoadImage(name, themeName, themeSize));
      if (!image) continue;
      static_assert(sizeof(XcursorPixel) == sizeof(uint32_t));
      return x11CursorImageBytes(image->width, image->height, image->xhot, image->yhot,
                                 {image->pixels, size_t{image->width} * image->height});
    }
    return std::nullopt;
  }

  bool opened_ = false;
  std::optional<XcbConnection> connection_;
  std::optional<CursorTheme> theme_;
};

}  // namespace

std::span<const char* const> x11CursorNames(StandardCursor which) {
  return kStandardNames[static_cast<size_t>(which)];
}

std::span<const char* const> x11CursorNames(WindowResizeCursor which) {
  return kWindowResizeNames[static_cast<size_t>(which)];
}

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
