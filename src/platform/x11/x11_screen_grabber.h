#pragma once
// Grabs one area of the root window into a mirror of it: one MIT-SHM segment
// where the server offers it, GetImage into plain memory otherwise.
//
//   X11ScreenGrabber grabber(x, area);
//   if (grabber.grab(damage)) assembler.assemble(grabber.image(), damage);
//   if (grabber.grab(ChangedArea::whole())) assembler.assemble(grabber.image(), {});
//
// The mirror holds every row as last grabbed, so a grab guided by damage
// fetches only the rows the damage touches: full-width row bands, which are
// contiguous in the mirror. Lives on the stream's thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/changed_area.h"
#include "base/geometry.h"
#include "platform/x11/x11_shm_segment.h"
#include "platform/x11/xcb_connection.h"
#include "platform/yuv/letterbox_converter.h"

namespace sky {

// True when the root window's pixels are 32 bits in memory order B, G, R, X,
// the only layout the grabber converts.
bool x11RootIsBgrx32(const XcbConnection& x);

// The row bands [first, end) to grab for `changed` (area pixels) in an area
// `height` rows high: sorted, apart by more than a few rows, inside the area;
// one band of all rows when whole or when the bands would cover most of it.
std::vector<std::pair<int32_t, int32_t>> grabRowBands(const ChangedArea& changed, int32_t height);

class X11ScreenGrabber {
 public:
  // `x` outlives the grabber.
  X11ScreenGrabber(const XcbConnection& x, Rect area);

  // The captured area moved or changed size: the mirror is made anew (black).
  void setArea(Rect area);
  const Rect& area() const { return area_; }

  // Grabs the rows `changed` (area pixels) touches. False when the server
  // refused, for example because the area left the screen: the mirror is
  // then in doubt, and the next grab should be whole.
  bool grab(const ChangedArea& changed);
  SourceImage image() const;
  bool usesShm() const { return segment_.has_value(); }

 private:
  size_t stride() const { return static_cast<size_t>(area_.width) * 4; }
  size_t imageBytes() const { return stride() * static_cast<size_t>(area_.height); }
  uint8_t* data() { return segment_ ? segment_->data() : memory_.data(); }
  const uint8_t* data() const { return segment_ ? segment_->data() : memory_.data(); }
  void makeMirror();
  bool grabShm(const std::vector<std::pair<int32_t, int32_t>>& bands);
  bool grabPlain(const std::vector<std::pair<int32_t, int32_t>>& bands);

  const XcbConnection& x_;
  Rect area_;
  bool shmOffered_;
  std::optional<X11ShmSegment> segment_;
  std::vector<uint8_t> memory_;  // without SHM
};

}  // namespace sky
