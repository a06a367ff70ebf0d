#include "platform/x11/x11_selection_window.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace sky {

int pollTimeoutUntil(SteadyTime deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

std::optional<X11SelectionWindow> X11SelectionWindow::open() {
  auto x = XcbConnection::open();
  if (!x) return std::nullopt;
  xcb_connection_t* c = x->get();
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, 0, window, x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  X11SelectionWindow result(std::move(*x), window, XCB_ATOM_NONE);
  result.timeProperty_ = result.atom("SKY_SERVER_TIME");
  if (result.timeProperty_ == XCB_ATOM_NONE || result.broken()) return std::nullopt;
  return result;
}

xcb_atom_t X11SelectionWindow::atom(std::string_view name) const {
  auto cookie = xcb_intern_atom(x_.get(), 0, static_cast<uint16_t>(name.size()), name.data());
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(x_.get(), cookie, nullptr));
  return reply ? reply->atom : kNoAtom;
}

std::optional<xcb_timestamp_t> X11SelectionWindow::serverTime(SteadyTime deadline) {
  xcb_change_property(x_.get(), XCB_PROP_MODE_APPEND, window_, timeProperty_, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  while (auto event = nextEvent(deadline)) {
    if (eventCode(*event) != XCB_PROPERTY_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify.window == window_ && notify.atom == timeProperty_) return notify.time;
  }
  return std::nullopt;
}

XcbReply<xcb_generic_event_t> X11SelectionWindow::nextEvent(SteadyTime deadline) {
  xcb_connection_t* c = x_.get();
  xcb_flush(c);
  for (;;) {
    if (xcb_generic_event_t* e = xcb_poll_for_event(c)) return XcbReply<xcb_generic_event_t>(e);
    if (xcb_connection_has_error(c)) return nullptr;
    const int timeout = pollTimeoutUntil(deadline);
    if (timeout == 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    if (poll(&fd, 1, timeout) < 0 && errno != EINTR) return nullptr;
  }
}

}  // namespace sky
