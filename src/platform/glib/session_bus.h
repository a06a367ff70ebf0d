#pragma once
// The session bus of the user's login, found and connected to without GLib's
// last resort: where no bus is known GLib launches one (dbus-launch) that
// would outlive this one-shot process, and that holds none of the services
// we ask for anyway.
//
//   GDBusConnectionPtr bus = connectSessionBus();   // null: no session bus
//
// Every caller gets a connection of its own: a portal or mutter session ends
// when the connection that made it closes.

#include <functional>
#include <optional>
#include <string>

#include "platform/glib/gdbus_bounded_connect.h"

namespace sky {

// The address in DBUS_SESSION_BUS_ADDRESS when it is set and not empty, else
// the socket "bus" in the user's runtime folder when it exists, escaped as a
// D-Bus address; nullopt when neither.
std::optional<std::string> sessionBusAddress();

// The same rule on given values, for tests.
std::optional<std::string> sessionBusAddressOf(
    const char* variable, const std::string& runtimeDir,
    const std::function<bool(const std::string& path)>& exists);

// A new connection to the session bus, connected and registered within
// `limit`; null when no bus is known or it does not answer in time.
GDBusConnectionPtr connectSessionBus(std::chrono::milliseconds limit = kMessageBusConnectLimit);

}  // namespace sky
