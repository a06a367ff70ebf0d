#pragma once
// An owned XCB connection to the display that DISPLAY names, and waits on
// the server that end.
//
//   auto x = XcbConnection::open(deadlineIn(kX11ServerAnswerLimit));
//   if (!x) return;                       // no display, or none that answered
//   auto reply = awaitReply<xcb_get_geometry_reply_t>(
//       x->get(), xcb_get_geometry(x->get(), x->root()).sequence, deadline);
//
// A server that takes the connection and then answers nothing (one stopped
// by a signal) would hold XCB's own calls for ever: the one-shot jobs connect
// and wait for replies through these, with a deadline.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace sky {

using SteadyTime = std::chrono::steady_clock::time_point;
inline SteadyTime deadlineIn(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
}
// The time left until `deadline` as a poll() timeout: whole milliseconds,
// rounded up, 0 once it has passed.
int pollTimeoutUntil(SteadyTime deadline);

// How long a one-shot job waits for an X server that does not answer before
// it takes the display for unreachable.
inline constexpr std::chrono::milliseconds kX11ServerAnswerLimit{5000};

class XcbConnection {
 public:
  // No value when no display can be opened.
  static std::optional<XcbConnection> open();
  // The same, given up at `deadline`: the connection's set-up then goes on,
  // or blocks, on a thread of its own, and is closed if it ever completes.
  static std::optional<XcbConnection> open(SteadyTime deadline);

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

// The reply to the request numbered `sequence`, flushed first; null when the
// server answered with an error, the connection broke, or nothing came by
// `deadline`. After a deadline has passed, the connection is best not used
// again: the late reply may still come.
void* awaitReplyBytes(xcb_connection_t* c, unsigned int sequence, SteadyTime deadline);
template <typename Reply>
XcbReply<Reply> awaitReply(xcb_connection_t* c, unsigned int sequence, SteadyTime deadline) {
  return XcbReply<Reply>(static_cast<Reply*>(awaitReplyBytes(c, sequence, deadline)));
}

}  // namespace sky
