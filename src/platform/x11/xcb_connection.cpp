#include "platform/x11/xcb_connection.h"

#include <cstdlib>

namespace sky {

void FreeDeleter::operator()(void* p) const { std::free(p); }

std::optional<XcbConnection> XcbConnection::open() {
  int screenNumber = 0;
  xcb_connection_t* raw = xcb_connect(nullptr, &screenNumber);
  std::unique_ptr<xcb_connection_t, Disconnect> connection(raw);
  if (!raw || xcb_connection_has_error(raw)) return std::nullopt;

  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(raw));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || !it.data) return std::nullopt;
  return XcbConnection(connection.release(), it.data);
}

}  // namespace sky
