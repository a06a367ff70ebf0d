#pragma once
// Method calls and property reads on a D-Bus connection, each bounded by its
// timeout.
//
//   std::string failure;
//   GVariantPtr reply = callDBusMethod(bus, {kService, kPath, kInterface}, "GetCurrentState",
//                                      nullptr, nullptr, {}, &failure);
//   if (!reply) return Error(..., ": " + failure);
//
// The calls block the calling thread; they are made on connections of one
// thread each.

#include <gio/gunixfdlist.h>

#include <chrono>
#include <string>

#include "platform/glib/glib_ptr.h"

namespace sky {

// Who is asked: an object's interface at a bus name (well-known or unique).
struct DBusTarget {
  const char* service;
  const char* path;
  const char* interface;
};

struct DBusCallOptions {
  std::chrono::milliseconds timeout{5000};
  // Whether the bus may start the service to answer; a service that is not
  // running is otherwise an error at once.
  bool startService = false;
  // Whether `failure` leaves out the remote error's name ("GDBus.Error:
  // org.freedesktop.DBus.Error.InvalidArgs: "), keeping only its message.
  bool plainMessage = false;
};

// The reply of `method` with `args` (a floating GVariant, consumed), checked
// against `replyType` when one is given. Null on any failure, with the
// error's message in `failure` when it is asked for.
GVariantPtr callDBusMethod(GDBusConnection* bus, const DBusTarget& target, const char* method,
                           GVariant* args, const char* replyType,
                           const DBusCallOptions& options = {}, std::string* failure = nullptr);

// The same for a method that answers with file descriptors: `fds` holds them
// on success (and may be null even then).
GVariantPtr callDBusMethodWithFds(GDBusConnection* bus, const DBusTarget& target,
                                  const char* method, GVariant* args, const char* replyType,
                                  GObjectPtr<GUnixFDList>& fds, const DBusCallOptions& options = {},
                                  std::string* failure = nullptr);

// The value of the property `name` of `target`'s interface, unboxed; null
// when it cannot be read.
GVariantPtr readDBusProperty(GDBusConnection* bus, const DBusTarget& target, const char* name,
                             const DBusCallOptions& options = {});

// Every property of `target`'s interface, as a{sv}; null when they cannot be
// read (no such service, object or interface).
GVariantPtr readDBusProperties(GDBusConnection* bus, const DBusTarget& target,
                               const DBusCallOptions& options = {});

// GLib's message of a D-Bus error, without the remote error's name when
// `plain`.
std::string dbusErrorMessage(GError& error, bool plain);

}  // namespace sky
