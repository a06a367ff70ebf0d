/*
 * Subscribes on construction and keeps the first matching signal's parameters until wait() takes
 * them. Callbacks run only while the private context is iterated, so a signal arriving before
 * wait() stays queued there. The context is pushed as the thread's default and popped on
 * destruction, so such objects must nest on their thread.
 */
#include "platform/glib/dbus_signal_wait.h"

namespace sky {

DBusSignalWait::DBusSignalWait(GDBusConnection* bus, const DBusSignal& signal)
    : bus_(bus), context_(g_main_context_new()) {
  // The subscription's callbacks go to the thread's default context of now.
  g_main_context_push_thread_default(context_.get());
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, signal.sender, signal.interface, signal.member, signal.path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
         gpointer self) {
        auto& wait = *static_cast<DBusSignalWait*>(self);
        // The added reference keeps the parameters past this callback; further signals are ignored
        // while one is held.
        if (!wait.params_) wait.params_.reset(g_variant_ref(params));
      },
      this, nullptr);
}

DBusSignalWait::~DBusSignalWait() {
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_main_context_pop_thread_default(context_.get());
  // Queued callbacks may still point at this object, so they run out while its members exist.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

GVariantPtr DBusSignalWait::wait(std::chrono::milliseconds limit) {
  bool timedOut = false;
  GSource* timeout = g_timeout_source_new(guint(limit.count()));
  g_source_set_callback(
      timeout,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(timeout, context_.get());
  while (!params_ && !timedOut) g_main_context_iteration(context_.get(), TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  return std::move(params_);
}

}  // namespace sky
