#include "platform/ibus/glib_log_sink.h"

#include <glib.h>

#include <mutex>

namespace sky {

void discardGlibLog() {
  static std::once_flag once;
  // GLib accepts one writer per process; every message, structured or not,
  // reaches it. Fatal levels still abort after it returns.
  std::call_once(once, [] {
    g_log_set_writer_func(
        [](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
        nullptr, nullptr);
  });
}

}  // namespace sky
