/*
 * Opens a display connection with a 1x1 input-only window and gives XCB's asynchronous requests
 * bounded waits. Atom lookups and sync() go through the header's reply(), while serverTime() reads
 * events through nextEvent(). A wait ends at its own limit or at waitsEndBy_, whichever comes
 * first.
 */
#include "platform/x11/x11_selection_window.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace sky {

std::optional<X11SelectionWindow> X11SelectionWindow::open(SteadyTime deadline) {
  auto x = XcbConnection::open(deadline);
  if (!x) return std::nullopt;
  xcb_connection_t* c = x->get();
  const xcb_window_t window = xcb_generate_id(c);
  // serverTime() depends on this mask: without it no PropertyNotify would arrive and the wait
  // would run out.
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, 0, window, x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  X11SelectionWindow result(std::move(*x), window, XCB_ATOM_NONE);
  result.endWaitsBy(deadline);  // for the set-up's own round trip
  result.timeProperty_ = result.atom("SKY_SERVER_TIME");
  if (result.timeProperty_ == XCB_ATOM_NONE || result.broken()) return std::nullopt;
  // The opening deadline bounds the set-up alone; left in place it would cut short the waits of
  // later calls.
  result.waitsEndBy_.reset();
  return result;
}

SteadyTime X11SelectionWindow::answerDeadline() const {
  const SteadyTime limit = deadlineIn(kX11ServerAnswerLimit);
  return waitsEndBy_ ? std::min(limit, *waitsEndBy_) : limit;
}

xcb_atom_t X11SelectionWindow::atom(std::string_view name) {
  auto cookie = xcb_intern_atom(x_.get(), 0, static_cast<uint16_t>(name.size()), name.data());
  auto answer = reply<xcb_intern_atom_reply_t>(cookie.sequence);
  return answer ? answer->atom : kNoAtom;
}

std::optional<xcb_timestamp_t> X11SelectionWindow::serverTime(SteadyTime deadline) {
  // Appending zero bytes keeps the property from growing, however often the time is asked.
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
  if (waitsEndBy_) deadline = std::min(deadline, *waitsEndBy_);
  xcb_connection_t* c = x_.get();
  xcb_flush(c);
  for (;;) {
    // The queue is looked at before the deadline, so an event already here is returned even when
    // the deadline has passed.
    if (xcb_generic_event_t* e = xcb_poll_for_event(c)) return XcbReply<xcb_generic_event_t>(e);
    if (broken()) return nullptr;
    const int timeout = pollTimeoutUntil(deadline);
    if (timeout == 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    // Readable data may be a reply or part of an event, and a signal may interrupt the poll;
    // either way the loop looks again with a freshly computed timeout.
    if (poll(&fd, 1, timeout) < 0 && errno != EINTR) return nullptr;
  }
}

// The server handles a connection's requests in order, so the answer to this cheap query shows
// that the earlier ones are done.
bool X11SelectionWindow::sync() {
  return reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(x_.get()).sequence) != nullptr;
}

}  // namespace sky
