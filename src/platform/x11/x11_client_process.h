#pragma once
// The process behind a window, as the X server knows it (X-Resource 1.2).
//
//   std::optional<uint32_t> pid = x11ClientProcess(connection, owner, deadline);
//
// Window ids are reused: a client that connects after another left may get
// the same ids, so two owners one after the other can have the same window.
// Their processes tell them apart.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "platform/x11/xcb_connection.h"

namespace sky {

// Nullopt when the server has no X-Resource 1.2, the window is not there,
// or its client is not local; also when the server did not answer by
// `deadline`.
std::optional<uint32_t> x11ClientProcess(xcb_connection_t* connection, xcb_window_t window,
                                         SteadyTime deadline);

}  // namespace sky
