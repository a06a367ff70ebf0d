#pragma once
// The root window as a canvas: whole images through MIT-SHM, rectangles and
// copies through a graphics context. Or, where the root window is never shown
// (a rootless X server such as Xwayland under a Wayland compositor), a mapped
// override-redirect window of the root's size at its origin, drawn the same way.
//
//   auto canvas = RootCanvas::open(RootCanvas::Target::kRoot);
//   fillImage(canvas->pixels(), ...);
//   canvas->putImage();
//   canvas->sync();            // the server has drawn everything sent so far

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/x11_shm_segment.h"
#include "platform/x11/xcb_connection.h"

namespace sky {

class RootCanvas {
 public:
  enum class Target { kRoot, kCoveringWindow };
  static std::unique_ptr<RootCanvas> open(Target target);

  int width() const { return width_; }
  int height() const { return height_; }
  // width x height pixels, 0x00RRGGBB, rows of width.
  uint32_t* pixels();

  void putImage();
  // Saves the current image as the background that restoreBackground copies from.
  void saveBackground();
  void restoreBackground(int x, int y, int w, int h);
  void fillRect(int x, int y, int w, int h, uint32_t rgb);
  void sync();

  RootCanvas(XcbConnection x, xcb_drawable_t drawable, int width, int height);

 private:
  XcbConnection x_;
  xcb_drawable_t drawable_;  // the root, or the covering window
  int width_;
  int height_;
  xcb_gcontext_t gc_ = 0;
  xcb_pixmap_t background_ = 0;
  std::optional<X11ShmSegment> segment_;
  std::vector<uint32_t> plain_;  // without SHM
};

}  // namespace sky
