#include "platform/x11/x11_screen_grabber.h"

#include <cstring>

namespace sky {

bool x11RootIsBgrx32(const XcbConnection& x) {
  const xcb_setup_t* setup = xcb_get_setup(x.get());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  const xcb_screen_t& screen = x.screen();
  bool thirtyTwoBits = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen.root_depth) thirtyTwoBits = it.data->bits_per_pixel == 32;
  }
  if (!thirtyTwoBits) return false;
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen.root_visual) continue;
      return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
             v.data->blue_mask == 0xff;
    }
  }
  return false;
}

X11ScreenGrabber::X11ScreenGrabber(const XcbConnection& x, Rect area, size_t slots)
    : x_(x), area_(area), useShm_(x11HasShm(x.get())), slots_(slots) {
  makeSlots();
}

void X11ScreenGrabber::setArea(Rect area) {
  area_ = area;
  makeSlots();
}

void X11ScreenGrabber::makeSlots() {
  for (Slot& slot : slots_) {
    slot.segment.reset();
    slot.memory.clear();
    if (useShm_) {
      slot.segment = X11ShmSegment::attach(x_.get(), imageBytes());
      // A server that refuses one segment gets none: every slot then uses
      // GetImage, so the grab path stays one and the same.
      if (!slot.segment) {
        useShm_ = false;
        makeSlots();
        return;
      }
    } else {
      slot.memory.assign(imageBytes(), 0);
    }
  }
}

bool X11ScreenGrabber::grab(size_t slot) {
  Slot& s = slots_.at(slot);
  return s.segment ? grabShm(s) : grabPlain(s);
}

bool X11ScreenGrabber::grabShm(Slot& slot) {
  xcb_connection_t* c = x_.get();
  auto cookie =
      xcb_shm_get_image(c, x_.root(), static_cast<int16_t>(area_.x), static_cast<int16_t>(area_.y),
                        static_cast<uint16_t>(area_.width), static_cast<uint16_t>(area_.height),
                        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, slot.segment->id(), 0);
  xcb_generic_error_t* rawError = nullptr;
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &rawError));
  XcbReply<xcb_generic_error_t> error(rawError);
  return reply != nullptr;
}

bool X11ScreenGrabber::grabPlain(Slot& slot) {
  xcb_connection_t* c = x_.get();
  auto cookie =
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), static_cast<int16_t>(area_.x),
                    static_cast<int16_t>(area_.y), static_cast<uint16_t>(area_.width),
                    static_cast<uint16_t>(area_.height), ~0u);
  xcb_generic_error_t* rawError = nullptr;
  XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookie, &rawError));
  XcbReply<xcb_generic_error_t> error(rawError);
  if (!reply) return false;
  const auto length = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
  if (length < imageBytes()) return false;
  std::memcpy(slot.memory.data(), xcb_get_image_data(reply.get()), imageBytes());
  return true;
}

BgrxImage X11ScreenGrabber::image(size_t slot) const {
  return BgrxImage{.data = slots_.at(slot).data(),
                   .width = area_.width,
                   .height = area_.height,
                   .stride = static_cast<size_t>(area_.width) * 4};
}

bool X11ScreenGrabber::samePixels(size_t a, size_t b) const {
  return std::memcmp(slots_.at(a).data(), slots_.at(b).data(), imageBytes()) == 0;
}

}  // namespace sky
