/*
 * Finds the session bus address in the environment or the runtime folder and connects to it,
 * returning null without an attempt when neither gives one.
 */
#include "platform/glib/session_bus.h"

namespace sky {

std::optional<std::string> sessionBusAddressOf(
    const char* variable, const std::string& runtimeDir,
    const std::function<bool(const std::string& path)>& exists) {
  // A non-empty variable wins at once; `exists` is not asked about it.
  if (variable && *variable) return std::string(variable);
  const std::string socket = runtimeDir + "/bus";
  if (!exists(socket)) return std::nullopt;
  // Characters with a meaning in D-Bus addresses, such as a comma, are escaped so the path stays
  // one value.
  const GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
  return "unix:path=" + std::string(escaped.get());
}

std::optional<std::string> sessionBusAddress() {
  return sessionBusAddressOf(g_getenv("DBUS_SESSION_BUS_ADDRESS"), g_get_user_runtime_dir(),
                             [](const std::string& path) {
                               return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) != FALSE;
                             });
}

GDBusConnectionPtr connectSessionBus(std::chrono::milliseconds limit) {
  const std::optional<std::string> address = sessionBusAddress();
  return address ? connectToMessageBus(*address, limit) : nullptr;
}

}  // namespace sky
