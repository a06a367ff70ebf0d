/*
 * Draws over one XCB connection into one drawable, the root window or a window laid over it. The
 * constructor settles whether the pixel buffer is a shared segment or plain_, and pixels and
 * putImage follow that choice. fillRect and the background copies work on the server's side and
 * leave the pixel buffer as it was. Requests may sit in a queue until sync sends them and waits
 * for the server to work through them.
 */
#include "root_canvas.h"

#include <algorithm>
#include <cstdlib>

namespace sky {

namespace {

// Maps an override-redirect window over the whole root and waits until it is
// mapped: what is drawn into a window before that is lost.
xcb_window_t mapCoveringWindow(const XcbConnection& x, uint16_t width, uint16_t height) {
  xcb_connection_t* c = x.get();
  const xcb_window_t window = xcb_generate_id(c);
  // The values must stand in the order of their mask bits: back pixel, override-redirect, event
  // mask. The structure events are what reports the mapping awaited below.
  const uint32_t values[] = {x.screen().black_pixel, 1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen().root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  // Waiting for an event does not send queued requests; without the flush the loop could block
  // forever.
  xcb_flush(c);
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    // The top bit only marks events sent by a client, so it is masked off before comparing.
    const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
    free(event);
    if (mapped) return window;
  }
  return 0;  // the connection failed
}

}  // namespace

// Returns null when the display cannot be opened, the geometry reply is missing, or the connection
// breaks before the window is mapped. The size is read once, so the canvas does not follow a later
// resize of the root.
std::unique_ptr<RootCanvas> RootCanvas::open(Target target) {
  auto x = XcbConnection::open();
  if (!x) return nullptr;
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(x->get(), xcb_get_geometry(x->get(), x->root()), nullptr));
  if (!geometry) return nullptr;
  xcb_drawable_t drawable = x->root();
  if (target == Target::kCoveringWindow) {
    drawable = mapCoveringWindow(*x, geometry->width, geometry->height);
    if (!drawable) return nullptr;
  }
  return std::make_unique<RootCanvas>(std::move(*x), drawable, geometry->width, geometry->height);
}

RootCanvas::RootCanvas(XcbConnection x, xcb_drawable_t drawable, int width, int height)
    : x_(std::move(x)), drawable_(drawable), width_(width), height_(height) {
  xcb_connection_t* c = x_.get();
  gc_ = xcb_generate_id(c);
  xcb_create_gc(c, gc_, drawable_, 0, nullptr);
  if (x11HasShm(c)) {
    segment_ = X11ShmSegment::attach(c, static_cast<size_t>(width) * height * 4);
  }
  // Also the fallback when the extension is present but attaching gave no segment.
  if (!segment_) plain_.assign(static_cast<size_t>(width) * height, 0);
}

uint32_t* RootCanvas::pixels() {
  return segment_ ? reinterpret_cast<uint32_t*>(segment_->data()) : plain_.data();
}

void RootCanvas::putImage() {
  xcb_connection_t* c = x_.get();
  const uint8_t depth = x_.screen().root_depth;
  const auto w = static_cast<uint16_t>(width_);
  const auto h = static_cast<uint16_t>(height_);
  if (segment_) {
    xcb_shm_put_image(c, drawable_, gc_, w, h, 0, 0, w, h, 0, 0, depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
                      0, segment_->id(), 0);
    // The server reads the segment when it runs the request: wait before the
    // next frame overwrites it.
    sync();
    return;
  }
  // Plain requests are limited in size: send strips of rows.
  const uint32_t maxBytes = xcb_get_maximum_request_length(c) * 4 - 64;
  const int rows = std::max(1, static_cast<int>(maxBytes / (width_ * 4u)));
  for (int y = 0; y < height_; y += rows) {
    const int n = std::min(rows, height_ - y);
    xcb_put_image(
        c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable_, gc_, w, static_cast<uint16_t>(n), 0,
        static_cast<int16_t>(y), 0, depth, static_cast<uint32_t>(n * width_ * 4),
        reinterpret_cast<const uint8_t*>(plain_.data() + static_cast<size_t>(y) * width_));
  }
}

void RootCanvas::saveBackground() {
  xcb_connection_t* c = x_.get();
  // The pixmap is made once and reused; a later save overwrites the earlier picture.
  if (!background_) {
    background_ = xcb_generate_id(c);
    xcb_create_pixmap(c, x_.screen().root_depth, background_, drawable_,
                      static_cast<uint16_t>(width_), static_cast<uint16_t>(height_));
  }
  xcb_copy_area(c, drawable_, background_, gc_, 0, 0, 0, 0, static_cast<uint16_t>(width_),
                static_cast<uint16_t>(height_));
}

// Copies the rectangle back to the place it was saved from. saveBackground must have run first:
// until then background_ is 0 and names no pixmap.
void RootCanvas::restoreBackground(int x, int y, int w, int h) {
  xcb_copy_area(x_.get(), background_, drawable_, gc_, static_cast<int16_t>(x),
                static_cast<int16_t>(y), static_cast<int16_t>(x), static_cast<int16_t>(y),
                static_cast<uint16_t>(w), static_cast<uint16_t>(h));
}

void RootCanvas::fillRect(int x, int y, int w, int h, uint32_t rgb) {
  xcb_connection_t* c = x_.get();
  // The colour is used directly as the pixel value, in the same 0x00RRGGBB layout as pixels().
  xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &rgb);
  const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  xcb_poly_fill_rectangle(c, drawable_, gc_, 1, &r);
}

// The server handles a connection's requests in order, so a reply to this small query means that
// everything sent before it has been processed. The reply's content does not matter.
void RootCanvas::sync() {
  xcb_connection_t* c = x_.get();
  XcbReply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace sky
