#pragma once
// An owned XCB connection to the display that DISPLAY names.
//
//   auto x = XcbConnection::open();
//   if (!x) return;                       // no display: the caller's empty case
//   xcb_window_t root = x->root();

#include <xcb/xcb.h>

#include <memory>
#include <optional>

namespace sky {

class XcbConnection {
 public:
  // No value when no display can be opened.
  static std::optional<XcbConnection> open();

  xcb_connection_t* get() const { return connection_.get(); }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool hasError() const { return xcb_connection_has_error(get()) != 0; }

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  XcbConnection(xcb_connection_t* connection, const xcb_screen_t* screen)
      : connection_(connection), screen_(screen) {}

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  const xcb_screen_t* screen_;  // owned by the connection's setup data
};

// A reply that XCB allocated with malloc, freed with free.
struct FreeDeleter {
  void operator()(void* p) const;
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

}  // namespace sky
