/*
 * Collects the images of one cursor shape from several Xcursor themes, so that a cursor on screen
 * can be compared with them. Two constant tables, indexed by the cursor enums, give the names to
 * try for a shape. distinctThemes prepares the theme list, and loadXcursorImages walks themes,
 * then sizes, then names, passing what it finds through the caller's encoder. Nothing is kept
 * between calls.
 */
#include "platform/xcursor/xcursor_themes.h"

#include <X11/Xcursor/Xcursor.h>

#include <algorithm>
#include <array>
#include <memory>

namespace sky {
namespace {

using Names = std::span<const char* const>;

// These arrays have static storage because the tables, and the spans handed to callers, only point
// into them.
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

// Xcursor allocates the image, so its own function must free it; the deleter also covers an
// encoder that throws.
struct XcursorImageDeleter {
  void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};

}  // namespace

std::span<const char* const> xcursorNames(StandardCursor which) {
  // No range check: table order must follow the enum. A table with too few entries still compiles,
  // its tail being empty spans that load nothing.
  return kStandardNames[static_cast<size_t>(which)];
}

std::span<const char* const> xcursorNames(WindowResizeCursor which) {
  return kWindowResizeNames[static_cast<size_t>(which)];
}

std::vector<XcursorTheme> distinctThemes(std::vector<XcursorTheme> themes) {
  std::vector<XcursorTheme> kept;
  for (XcursorTheme& theme : themes) {
    // Normalised before the comparison, so that {"default", 24} followed by {no value, 32} leaves
    // one unnamed theme of size 24.
    if (theme.name && (theme.name->empty() || *theme.name == "default")) theme.name.reset();
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const XcursorTheme& k) { return k.name == theme.name; });
    if (!seen) kept.push_back(std::move(theme));
  }
  return kept;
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
    // Skips a second load of the same size: a theme of 24 asked for 32 tries 24 and 32, asked for
    // 24 only 24.
    if (size != kSourceCursorSize && static_cast<int>(size) != theme.size)
      sizes.push_back(static_cast<int>(size));
    for (const int themeSize : sizes) {
      for (const char* name : names) {
        std::unique_ptr<XcursorImage, XcursorImageDeleter> image(
            XcursorLibraryLoadImage(name, themeName, themeSize));
        if (!image) continue;
        static_assert(sizeof(XcursorPixel) == sizeof(uint32_t));
        // The pixels belong to `image`, which is freed at the end of this pass, so the encoder's
        // result must not point into them.
        images.push_back(encode(image->width, image->height, image->xhot, image->yhot,
                                {image->pixels, size_t{image->width} * image->height}));
        // The names are synonyms, so one image for each size is enough.
        break;
      }
    }
  }
  return images;
}

}  // namespace sky
