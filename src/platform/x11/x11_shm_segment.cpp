/*
 * Creates a System V segment, maps it here and has the X server map it too. A non-null data_
 * stands for ownership of both attachments: moves hand it over, and release() ends both once.
 */
#include "platform/x11/x11_shm_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <utility>

#include "platform/x11/xcb_connection.h"

namespace sky {

std::optional<X11ShmSegment> X11ShmSegment::attach(xcb_connection_t* c, size_t bytes) {
  const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmId < 0) return std::nullopt;
  void* mapped = shmat(shmId, nullptr, 0);
  if (mapped == reinterpret_cast<void*>(-1)) {
    // Nothing has mapped the segment yet, so no later detach would remove it; it must go here.
    shmctl(shmId, IPC_RMID, nullptr);
    return std::nullopt;
  }
  const xcb_shm_seg_t id = xcb_generate_id(c);
  // The check waits for the server's verdict, so the removal below cannot overtake the attach. The
  // last argument, read_only, is 0 because the server writes into the segment.
  XcbReply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_shm_attach_checked(c, id, static_cast<uint32_t>(shmId), 0)));
  // Attached (or refused) either way: no one else needs the id from now on.
  shmctl(shmId, IPC_RMID, nullptr);
  if (error || xcb_connection_has_error(c)) {
    shmdt(mapped);
    return std::nullopt;
  }
  return X11ShmSegment(c, id, static_cast<uint8_t*>(mapped), bytes);
}

// Taking data_ is enough to disarm the source: its release() returns early on null, though its id
// and size remain.
X11ShmSegment::X11ShmSegment(X11ShmSegment&& other) noexcept
    : connection_(other.connection_),
      id_(other.id_),
      data_(std::exchange(other.data_, nullptr)),
      size_(other.size_) {}

X11ShmSegment& X11ShmSegment::operator=(X11ShmSegment&& other) noexcept {
  if (this != &other) {
    // The old segment is detached while connection_ and id_ still name it.
    release();
    connection_ = other.connection_;
    id_ = other.id_;
    data_ = std::exchange(other.data_, nullptr);
    size_ = other.size_;
  }
  return *this;
}

X11ShmSegment::~X11ShmSegment() { release(); }

void X11ShmSegment::release() {
  if (!data_) return;
  // A broken connection ignores the request; the mapping is ours to drop.
  xcb_shm_detach(connection_, id_);
  shmdt(data_);
  data_ = nullptr;
}

bool x11HasShm(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
  if (!ext || !ext->present) return false;
  // Beyond being listed, the extension has to answer a version query; an error leaves the pointer
  // null.
  XcbReply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  return version != nullptr;
}

}  // namespace sky
