#include "platform/x11/x11_client_process.h"

#include <xcb/res.h>

#include "platform/x11/xcb_connection.h"

namespace sky {

std::optional<uint32_t> x11ClientProcess(xcb_connection_t* connection, xcb_window_t window,
                                         SteadyTime deadline) {
  // A request of an extension the server lacks would close the connection.
  // Its query's answer comes before that of any later request: once one is
  // in, XCB has the extension's data and hands it over without a wait.
  xcb_prefetch_extension_data(connection, &xcb_res_id);
  if (!awaitReply<xcb_get_input_focus_reply_t>(connection, xcb_get_input_focus(connection).sequence,
                                               deadline))
    return std::nullopt;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
  if (!extension || !extension->present) return std::nullopt;
  auto version = awaitReply<xcb_res_query_version_reply_t>(
      connection, xcb_res_query_version(connection, 1, 2).sequence, deadline);
  if (!version || version->server_major < 1 ||
      (version->server_major == 1 && version->server_minor < 2))
    return std::nullopt;

  const xcb_res_client_id_spec_t wanted{.client = window,
                                        .mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto ids = awaitReply<xcb_res_query_client_ids_reply_t>(
      connection, xcb_res_query_client_ids(connection, 1, &wanted).sequence, deadline);
  if (!ids) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) == 1)
      return *xcb_res_client_id_value_value(it.data);
  }
  return std::nullopt;
}

}  // namespace sky
