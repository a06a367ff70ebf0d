/*
 * Keeps a mirror of one root window area current by fetching the rows that changed. grab turns the
 * changed area into row bands, and one of two paths then sends a request per band and collects the
 * replies, each band landing at its own row offset. makeMirror chooses between a shared segment
 * and plain memory, and that choice decides the path. image() points into the mirror, so its
 * pixels change with the next grab and are gone after setArea.
 */
#include "platform/x11/x11_screen_grabber.h"

#include <algorithm>
#include <cstring>

namespace sky {
namespace {

// Bands closer than this are grabbed as one: a request less for a few rows more.
constexpr int32_t kBandGapRows = 16;

}  // namespace

bool x11RootIsBgrx32(const XcbConnection& x) {
  const xcb_setup_t* setup = xcb_get_setup(x.get());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  const xcb_screen_t& screen = x.screen();
  bool thirtyTwoBits = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    // Depth alone does not settle the layout: a depth of 24 may be stored in 24 or 32 bits per
    // pixel.
    if (it.data->depth == screen.root_depth) thirtyTwoBits = it.data->bits_per_pixel == 32;
  }
  if (!thirtyTwoBits) return false;
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen.root_visual) continue;
      // With the least significant byte first, blue's mask 0xff is byte 0 and red's 0xff0000 is
      // byte 2, which gives B, G, R in memory.
      return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
             v.data->blue_mask == 0xff;
    }
  }
  return false;
}

// With height 100, rows [10, 20) and [30, 40) join into [10, 40), as 30 is within 20 + 16; [90,
// 100) stays apart, being past 40 + 16. That covers 40 rows, below the 75 at which one whole band
// is returned.
std::vector<std::pair<int32_t, int32_t>> grabRowBands(const ChangedArea& changed, int32_t height) {
  if (height <= 0) return {};
  if (changed.isWhole()) return {{0, height}};
  std::vector<std::pair<int32_t, int32_t>> spans;
  for (const Rect& r : changed.rects()) {
    const Rect rows = intersection(r, {r.x, 0, r.width, height});
    if (!rows.empty()) spans.emplace_back(rows.y, rows.y + rows.height);
  }
  // Sorted by first row, each span needs comparing only with the last band.
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<int32_t, int32_t>> bands;
  int64_t covered = 0;
  for (const auto& span : spans) {
    if (!bands.empty() && span.first <= bands.back().second + kBandGapRows) {
      // A later span may end inside the band: [0, 50) followed by [10, 20) must still end at 50.
      bands.back().second = std::max(bands.back().second, span.second);
    } else {
      bands.push_back(span);
    }
  }
  for (const auto& band : bands) covered += band.second - band.first;
  if (covered * 4 >= int64_t{height} * 3) return {{0, height}};
  return bands;
}

X11ScreenGrabber::X11ScreenGrabber(const XcbConnection& x, Rect area)
    : x_(x), area_(area), shmOffered_(x11HasShm(x.get())) {
  makeMirror();
}

void X11ScreenGrabber::setArea(Rect area) {
  area_ = area;
  makeMirror();
}

void X11ScreenGrabber::makeMirror() {
  // The old mirror goes first, so that two are never held at once.
  segment_.reset();
  memory_ = {};
  if (shmOffered_) {
    segment_ = X11ShmSegment::attach(x_.get(), imageBytes());
    // A server that refuses the segment once gets GetImage from then on.
    if (!segment_) shmOffered_ = false;
  }
  if (!segment_) memory_.assign(imageBytes(), 0);
}

bool X11ScreenGrabber::grab(const ChangedArea& changed) {
  const auto bands = grabRowBands(changed, area_.height);
  // Nothing to fetch counts as success, and the server is not asked.
  if (bands.empty()) return true;
  return segment_ ? grabShm(bands) : grabPlain(bands);
}

bool X11ScreenGrabber::grabShm(const std::vector<std::pair<int32_t, int32_t>>& bands) {
  xcb_connection_t* c = x_.get();
  // Every band asked for before any answer is awaited: one round trip.
  std::vector<xcb_shm_get_image_cookie_t> cookies;
  cookies.reserve(bands.size());
  for (const auto& [first, end] : bands) {
    // The server writes the pixels into the segment itself, at the band's offset: row 10 of a 1920
    // wide area starts at byte 10 * 7680 = 76800.
    cookies.push_back(xcb_shm_get_image(
        c, x_.root(), static_cast<int16_t>(area_.x), static_cast<int16_t>(area_.y + first),
        static_cast<uint16_t>(area_.width), static_cast<uint16_t>(end - first), ~0u,
        XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id(), static_cast<uint32_t>(first * stride())));
  }
  bool ok = true;
  // Goes on after a failure, so that each reply or error is collected and freed.
  for (const auto& cookie : cookies) {
    xcb_generic_error_t* rawError = nullptr;
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &rawError));
    XcbReply<xcb_generic_error_t> error(rawError);
    ok = ok && reply != nullptr;
  }
  return ok;
}

bool X11ScreenGrabber::grabPlain(const std::vector<std::pair<int32_t, int32_t>>& bands) {
  xcb_connection_t* c = x_.get();
  std::vector<xcb_get_image_cookie_t> cookies;
  cookies.reserve(bands.size());
  for (const auto& [first, end] : bands) {
    cookies.push_back(
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), static_cast<int16_t>(area_.x),
                      static_cast<int16_t>(area_.y + first), static_cast<uint16_t>(area_.width),
                      static_cast<uint16_t>(end - first), ~0u));
  }
  bool ok = true;
  for (size_t i = 0; i < cookies.size(); ++i) {
    xcb_generic_error_t* rawError = nullptr;
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookies[i], &rawError));
    XcbReply<xcb_generic_error_t> error(rawError);
    const auto [first, end] = bands[i];
    const size_t bytes = stride() * static_cast<size_t>(end - first);
    // A short reply would make the copy read past its end. Later bands are still copied, so after
    // a false return the mirror can mix old and new rows.
    if (!reply || static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
      ok = false;
      continue;
    }
    std::memcpy(data() + static_cast<size_t>(first) * stride(), xcb_get_image_data(reply.get()),
                bytes);
  }
  return ok;
}

SourceImage X11ScreenGrabber::image() const {
  return SourceImage{
      .data = data(), .width = area_.width, .height = area_.height, .stride = stride()};
}

}  // namespace sky
