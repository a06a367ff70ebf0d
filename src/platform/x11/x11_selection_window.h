#pragma once
// A display connection with one invisible window of ours: the base of both
// sides of a selection transfer, the requestor and the owner.
//
//   auto x = X11SelectionWindow::open(deadlineIn(kX11ServerAnswerLimit));
//   if (!x) return;                                   // no display that answered
//   x->endWaitsBy(jobDeadline);                       // a requestor's one bound
//   auto time = x->serverTime(deadlineIn(kWait));     // a real timestamp
//
// Used on one thread. The window reports its property changes, which is how
// a server timestamp and incremental transfers to us are seen. Every round
// trip waits at most kX11ServerAnswerLimit, and never past the deadline set
// with endWaitsBy(); a server that lets one pass counts as lost, and the
// window asks it nothing more.

#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/x11/xcb_connection.h"

namespace sky {

class X11SelectionWindow {
 public:
  // No value when no display answered by `deadline`.
  static std::optional<X11SelectionWindow> open(SteadyTime deadline);

  xcb_connection_t* connection() const { return x_.get(); }
  xcb_window_t window() const { return window_; }
  // The connection failed, or the server let a round trip's wait pass.
  bool broken() const { return lost_ || x_.hasError(); }

  // No wait of this window goes past `deadline`.
  void endWaitsBy(SteadyTime deadline) { waitsEndBy_ = deadline; }
  // Where the wait for an answer made now ends.
  SteadyTime answerDeadline() const;

  // The reply to the request numbered `sequence`; null on an error reply,
  // when the server is lost, or once the wait has passed (it is lost then).
  template <typename Reply>
  XcbReply<Reply> reply(unsigned int sequence) {
    if (broken()) return nullptr;
    auto answer = awaitReply<Reply>(x_.get(), sequence, answerDeadline());
    if (!answer && !x_.hasError() && std::chrono::steady_clock::now() >= answerDeadline())
      lost_ = true;
    return answer;
  }

  // 0 (None) when the name cannot be interned.
  xcb_atom_t atom(std::string_view name);

  // The server's time now, read from the notice of a property change that
  // changes nothing; nullopt when no notice came by the deadline. Other
  // events that arrive meanwhile are dropped.
  std::optional<xcb_timestamp_t> serverTime(SteadyTime deadline);

  // The next event, waiting until the deadline (or the one of endWaitsBy(),
  // when sooner); null when the time is up or the connection broke. Flushes
  // first.
  XcbReply<xcb_generic_event_t> nextEvent(SteadyTime deadline);

  // Waits until the server has handled every request sent so far; false
  // when it did not within the wait.
  bool sync();

 private:
  X11SelectionWindow(XcbConnection x, xcb_window_t window, xcb_atom_t timeProperty)
      : x_(std::move(x)), window_(window), timeProperty_(timeProperty) {}

  XcbConnection x_;
  xcb_window_t window_;
  xcb_atom_t timeProperty_;
  std::optional<SteadyTime> waitsEndBy_;
  bool lost_ = false;
};

// None, typed: XCB's constants are enumerators.
inline constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;
inline constexpr xcb_window_t kNoWindow = XCB_WINDOW_NONE;

// The event's code without the "sent by a client" bit.
inline uint8_t eventCode(const xcb_generic_event_t& e) { return e.response_type & 0x7F; }

}  // namespace sky
