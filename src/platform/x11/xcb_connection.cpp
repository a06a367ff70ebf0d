/*
 * Connects to the X server and waits for its replies, both with an optional or given time limit.
 * The timed open() runs the blocking one through askWithin and passes its result on.
 * awaitReplyBytes sends what is buffered, then alternates between asking XCB for the reply and
 * sleeping in poll() for the time pollTimeoutUntil says is left.
 */
#include "platform/x11/xcb_connection.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "runtime/bounded_task.h"

namespace sky {

void FreeDeleter::operator()(void* p) const { std::free(p); }

int pollTimeoutUntil(SteadyTime deadline) {
  // Rounding up keeps 0 for a deadline that has passed: 0.3 ms left gives 1, where truncation
  // would end the wait early.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

std::optional<XcbConnection> XcbConnection::open() {
  int screenNumber = 0;
  xcb_connection_t* raw = xcb_connect(nullptr, &screenNumber);
  std::unique_ptr<xcb_connection_t, Disconnect> connection(raw);
  if (!raw || xcb_connection_has_error(raw)) return std::nullopt;

  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(raw));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  // A screen number past the last screen runs the iterator out: number 2 with two screens leaves
  // rem at 0.
  if (it.rem == 0 || !it.data) return std::nullopt;
  return XcbConnection(connection.release(), it.data);
}

std::optional<XcbConnection> XcbConnection::open(SteadyTime deadline) {
  // xcb_connect reads the server's set-up answer with a blocking wait of its
  // own; only a thread of its own can be left behind in it.
  auto connected = askWithin(deadline, [] { return open(); });
  if (!connected) return std::nullopt;
  return std::move(*connected);
}

void* awaitReplyBytes(xcb_connection_t* c, unsigned int sequence, SteadyTime deadline) {
  xcb_flush(c);
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c, sequence, &reply, &error)) {
      std::free(error);
      return reply;
    }
    if (xcb_connection_has_error(c)) return nullptr;
    // Checked after the poll for a reply, so one that has already arrived is returned even past
    // the deadline.
    const int timeout = pollTimeoutUntil(deadline);
    if (timeout == 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    // A signal just starts another round with the time recomputed, so interruptions do not extend
    // the wait.
    if (poll(&fd, 1, timeout) < 0 && errno != EINTR) return nullptr;
  }
}

}  // namespace sky
