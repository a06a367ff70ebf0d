#pragma once
// Waits, up to a time limit, for one D-Bus signal that a call is about to
// cause, listening before the call: the signal may come before the call's
// reply.
//
//   DBusSignalWait response(bus, {kPortal, requestPath, kRequestInterface, "Response"});
//   callDBusMethod(bus, ...);                    // the call that makes it come
//   GVariantPtr params = response.wait(10s);     // null: none came in time
//
// The signal is dispatched on a main context of the wait's own, the calling
// thread's default while the wait lives, that only wait() iterates: nothing
// else of the process runs inside it. Lives on the thread that made it.

#include <chrono>

#include "platform/glib/glib_ptr.h"

namespace sky {

// The signal `member` of `interface`, sent by `sender` from `path`.
struct DBusSignal {
  const char* sender;
  const char* path;
  const char* interface;
  const char* member;
};

class DBusSignalWait {
 public:
  DBusSignalWait(GDBusConnection* bus, const DBusSignal& signal);
  // Stops listening; signals already queued are dispatched, harmlessly,
  // before the context goes.
  ~DBusSignalWait();
  DBusSignalWait(const DBusSignalWait&) = delete;
  DBusSignalWait& operator=(const DBusSignalWait&) = delete;

  // The first such signal's parameters, once it has come; null when none came
  // within `limit` of this call.
  GVariantPtr wait(std::chrono::milliseconds limit);

 private:
  GDBusConnection* bus_;
  GMainContextPtr context_;
  guint subscription_ = 0;
  GVariantPtr params_;
};

}  // namespace sky
