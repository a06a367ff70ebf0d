#pragma once
// A display connection with one invisible window of ours: the base of both
// sides of a selection transfer, the requestor and the owner.
//
//   auto x = X11SelectionWindow::open();
//   if (!x) return;                                   // no display
//   auto time = x->serverTime(deadlineIn(kWait));     // a real timestamp
//
// Used on one thread. The window reports its property changes, which is how
// a server timestamp and incremental transfers to us are seen.

#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/x11/xcb_connection.h"

namespace sky {

using SteadyTime = std::chrono::steady_clock::time_point;
inline SteadyTime deadlineIn(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
}
// The time left until `deadline` as a poll() timeout: whole milliseconds,
// rounded up, 0 once it has passed.
int pollTimeoutUntil(SteadyTime deadline);

class X11SelectionWindow {
 public:
  static std::optional<X11SelectionWindow> open();

  xcb_connection_t* connection() const { return x_.get(); }
  xcb_window_t window() const { return window_; }
  bool broken() const { return x_.hasError(); }

  // 0 (None) when the name cannot be interned.
  xcb_atom_t atom(std::string_view name) const;

  // The server's time now, read from the notice of a property change that
  // changes nothing; nullopt when no notice came by the deadline. Other
  // events that arrive meanwhile are dropped.
  std::optional<xcb_timestamp_t> serverTime(SteadyTime deadline);

  // The next event, waiting until the deadline; null when the time is up or
  // the connection broke. Flushes first.
  XcbReply<xcb_generic_event_t> nextEvent(SteadyTime deadline);

 private:
  X11SelectionWindow(XcbConnection x, xcb_window_t window, xcb_atom_t timeProperty)
      : x_(std::move(x)), window_(window), timeProperty_(timeProperty) {}

  XcbConnection x_;
  xcb_window_t window_;
  xcb_atom_t timeProperty_;
};

// None, typed: XCB's constants are enumerators.
inline constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;
inline constexpr xcb_window_t kNoWindow = XCB_WINDOW_NONE;

// The event's code without the "sent by a client" bit.
inline uint8_t eventCode(const xcb_generic_event_t& e) { return e.response_type & 0x7F; }

}  // namespace sky
