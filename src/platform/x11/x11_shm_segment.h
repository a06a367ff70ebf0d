#pragma once
// A System V shared-memory segment attached to the X server, which writes
// grabbed images straight into it.
//
//   auto segment = X11ShmSegment::attach(c, 1920 * 1080 * 4);
//   xcb_shm_get_image(c, root, 0, 0, 1920, 1080, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
//                     segment->id(), 0);
//
// The segment is marked for removal as soon as the server has attached it, so
// it disappears with the last process that maps it, even after a crash.

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sky {

class X11ShmSegment {
 public:
  // No value when the segment cannot be made or the server refuses it.
  static std::optional<X11ShmSegment> attach(xcb_connection_t* c, size_t bytes);

  X11ShmSegment(X11ShmSegment&& other) noexcept;
  X11ShmSegment& operator=(X11ShmSegment&& other) noexcept;
  X11ShmSegment(const X11ShmSegment&) = delete;
  X11ShmSegment& operator=(const X11ShmSegment&) = delete;
  ~X11ShmSegment();

  xcb_shm_seg_t id() const { return id_; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  X11ShmSegment(xcb_connection_t* c, xcb_shm_seg_t id, uint8_t* data, size_t size)
      : connection_(c), id_(id), data_(data), size_(size) {}
  void release();

  xcb_connection_t* connection_ = nullptr;  // not owned; outlives the segment
  xcb_shm_seg_t id_ = 0;
  uint8_t* data_ = nullptr;  // our mapping; null once moved from
  size_t size_ = 0;
};

// Whether the server offers MIT-SHM.
bool x11HasShm(xcb_connection_t* c);

}  // namespace sky
