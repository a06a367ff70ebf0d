#pragma once
// A connection to a D-Bus message bus that gives up after a time limit.
//
//   auto bus = connectToMessageBus("unix:path=/run/user/1000/bus");   // within 5 s
//   if (!bus) return;          // no bus there, or it did not answer in time
//
// GDBus waits without limit for a bus that takes the connection but never
// authenticates it (a stopped daemon); a one-shot job must end whatever the
// bus does.

#include <chrono>
#include <string>

#include "platform/glib/glib_ptr.h"

namespace sky {

// How long a bus or daemon may take to accept and authenticate a connection.
inline constexpr std::chrono::milliseconds kMessageBusConnectLimit{5000};

// Connects to the bus at `address`, authenticates and registers with it
// (Hello). Null on any failure, and when connecting and authenticating have not
// finished within `limit`. The Hello that follows is bounded by GDBus's own
// call timeout.
GDBusConnectionPtr connectToMessageBus(const std::string& address,
                                       std::chrono::milliseconds limit = kMessageBusConnectLimit);

}  // namespace sky
