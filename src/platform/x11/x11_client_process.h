#pragma once
// The process behind a window, as the X server knows it (X-Resource 1.2).
//
//   std::optional<uint32_t> pid = x11ClientProcess(connection, owner);
//
// Window ids are reused: a client that connects after another left may get
// the same ids, so two owners one after the other can have the same window.
// Their processes tell them apart.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace sky {

// Nullopt when the server has no X-Resource 1.2, the window is not there,
// or its client is not local.
std::optional<uint32_t> x11ClientProcess(xcb_connection_t* connection, xcb_window_t window);

}  // namespace sky
