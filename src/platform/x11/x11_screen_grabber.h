#pragma once
// Grabs one area of the root window into numbered image slots: MIT-SHM
// segments (one long-lived segment a slot) where the server offers them,
// GetImage into plain memory otherwise.
//
//   X11ScreenGrabber grabber(x, area, 5);
//   if (grabber.grab(slot)) converter.convert(grabber.image(slot), *frame);
//
// A slot's image stays as grabbed until that slot is grabbed into again, so a
// new grab can be compared with an earlier one. Lives on the stream's thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/x11/x11_shm_segment.h"
#include "platform/x11/xcb_connection.h"
#include "platform/yuv/letterbox_converter.h"

namespace sky {

// True when the root window's pixels are 32 bits in memory order B, G, R, X,
// the only layout the grabber converts.
bool x11RootIsBgrx32(const XcbConnection& x);

class X11ScreenGrabber {
 public:
  // `x` outlives the grabber.
  X11ScreenGrabber(const XcbConnection& x, Rect area, size_t slots);

  // The captured area moved or changed size: every slot is made anew.
  void setArea(Rect area);
  const Rect& area() const { return area_; }

  // False when the server refused, for example because the area left the screen.
  bool grab(size_t slot);
  BgrxImage image(size_t slot) const;
  bool samePixels(size_t a, size_t b) const;
  bool usesShm() const { return useShm_; }

 private:
  struct Slot {
    std::optional<X11ShmSegment> segment;
    std::vector<uint8_t> memory;  // without SHM
    uint8_t* data() { return segment ? segment->data() : memory.data(); }
    const uint8_t* data() const { return segment ? segment->data() : memory.data(); }
  };
  size_t imageBytes() const { return static_cast<size_t>(area_.width) * area_.height * 4; }
  void makeSlots();
  bool grabShm(Slot& slot);
  bool grabPlain(Slot& slot);

  const XcbConnection& x_;
  Rect area_;
  bool useShm_;
  std::vector<Slot> slots_;
};

}  // namespace sky
