#pragma once
// The shareable displays of an X screen: its active RandR monitors, in the
// server's order.
//
//   auto x = XcbConnection::open();
//   for (const DisplayInfo& d : listX11Displays(*x)) ...
//
// A server without RandR monitors offers one display, the whole root window.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/screen_source.h"
#include "platform/x11/xcb_connection.h"

namespace sky {

// A monitor's id: its first output's XID. A monitor made without outputs (as
// `xrandr --setmonitor ... none` makes) has none, so its name atom stands in,
// with the top bit set: XIDs use 29 bits, so such an id never equals an output's.
uint32_t monitorDisplayId(std::span<const uint32_t> outputs, uint32_t nameAtom);

// Asks the server; an empty list only when the connection has failed.
std::vector<DisplayInfo> listX11Displays(const XcbConnection& x);

// Opens its own connection to the display DISPLAY names; no value when it
// cannot be opened.
std::optional<std::vector<DisplayInfo>> readX11Displays();

std::optional<DisplayInfo> findX11Display(const XcbConnection& x, uint32_t displayID);

}  // namespace sky
