/*
 * Turns what the server says about its monitors into DisplayInfo records, with the root window as
 * the single display when that yields none. Listing over a new connection and finding by id both
 * go through listX11Displays, so an id is formed the same way each time and can be looked up
 * later. A failed reply only empties a name or a list; whether the connection broke is asked
 * separately through hasError.
 */
#include "platform/x11/x11_displays.h"

#include <xcb/randr.h>

#include <string>

namespace sky {
namespace {

constexpr uint32_t kOutputlessMonitorBit = 0x8000'0000u;

std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
  XcbReply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply) return {};
  // The name in the reply is not NUL-terminated, so its length must bound the copy.
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// RandR 1.5 is the first version with monitors.
bool hasMonitors(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (!ext || !ext->present) return false;
  XcbReply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  // 1.5 and 2.0 pass, 1.4 does not: the minor number counts only under major version 1.
  return version && (version->major_version > 1 ||
                     (version->major_version == 1 && version->minor_version >= 5));
}

std::vector<DisplayInfo> monitors(const XcbConnection& x) {
  xcb_connection_t* c = x.get();
  std::vector<DisplayInfo> displays;
  XcbReply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr));
  if (!reply) return displays;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    std::span<const uint32_t> outputs(
        xcb_randr_monitor_info_outputs(m),
        static_cast<size_t>(xcb_randr_monitor_info_outputs_length(m)));
    displays.push_back(DisplayInfo{.id = monitorDisplayId(outputs, m->name),
                                   .bounds = {m->x, m->y, m->width, m->height},
                                   .name = atomName(c, m->name)});
  }
  return displays;
}

}  // namespace

// Outputs {0x42, 0x43} give 0x42; no outputs and name atom 0x1a5 give 0x800001a5.
uint32_t monitorDisplayId(std::span<const uint32_t> outputs, uint32_t nameAtom) {
  if (!outputs.empty()) return outputs.front();
  return kOutputlessMonitorBit | nameAtom;
}

std::vector<DisplayInfo> listX11Displays(const XcbConnection& x) {
  std::vector<DisplayInfo> displays;
  if (hasMonitors(x.get())) displays = monitors(x);
  // Also reached when RandR has monitors but lists none or its reply failed. A broken connection
  // leaves the list empty instead.
  if (displays.empty() && !x.hasError()) {
    // The setup data's size is the one at connection time; ask for today's.
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), x.root()), nullptr));
    if (!geometry) return displays;
    displays.push_back(DisplayInfo{
        .id = x.root(), .bounds = {0, 0, geometry->width, geometry->height}, .name = "root"});
  }
  return displays;
}

std::optional<std::vector<DisplayInfo>> readX11Displays() {
  auto x = XcbConnection::open();
  if (!x) return std::nullopt;
  auto displays = listX11Displays(*x);
  // Checked after listing, so a list cut short by a connection that broke midway is not returned
  // as the real one.
  if (x->hasError()) return std::nullopt;
  return displays;
}

std::optional<DisplayInfo> findX11Display(const XcbConnection& x, uint32_t displayID) {
  for (DisplayInfo& d : listX11Displays(x)) {
    // The loop keeps the temporary list alive, so the match can be moved out of it.
    if (d.id == displayID) return std::move(d);
  }
  return std::nullopt;
}

}  // namespace sky
