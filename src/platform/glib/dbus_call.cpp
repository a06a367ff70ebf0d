/*
 * Makes blocking D-Bus calls and hands back their replies as owned variants. Both call functions
 * turn the options into GDBus flags and a timeout, then give the raw reply and error to one helper
 * that takes ownership of both. The property readers are built on the plain call, addressed to the
 * standard Properties interface, and strip the wrapping from its reply. No state is kept between
 * calls.
 */
#include "platform/glib/dbus_call.h"

namespace sky {
namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

GDBusCallFlags flagsOf(const DBusCallOptions& options) {
  return options.startService ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
}

int timeoutMsOf(const DBusCallOptions& options) { return int(options.timeout.count()); }

// Takes over both raw pointers, so the error is freed on return whether or not its text is wanted.
// On success `failure` keeps whatever it held before.
GVariantPtr replyOrFailure(GVariant* reply, GError* raw, const DBusCallOptions& options,
                           std::string* failure) {
  const GErrorPtr error(raw);
  if (error && failure) *failure = dbusErrorMessage(*error, options.plainMessage);
  return GVariantPtr(reply);
}

}  // namespace

std::string dbusErrorMessage(GError& error, bool plain) {
  // Rewrites the message in place, so the caller's error loses the prefix too.
  if (plain) g_dbus_error_strip_remote_error(&error);
  return error.message ? error.message : "";
}

GVariantPtr callDBusMethod(GDBusConnection* bus, const DBusTarget& target, const char* method,
                           GVariant* args, const char* replyType, const DBusCallOptions& options,
                           std::string* failure) {
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, target.service, target.path, target.interface, method, args,
                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr, flagsOf(options),
                                  timeoutMsOf(options), nullptr, &raw);
  return replyOrFailure(reply, raw, options, failure);
}

GVariantPtr callDBusMethodWithFds(GDBusConnection* bus, const DBusTarget& target,
                                  const char* method, GVariant* args, const char* replyType,
                                  GObjectPtr<GUnixFDList>& fds, const DBusCallOptions& options,
                                  std::string* failure) {
  GError* raw = nullptr;
  GUnixFDList* list = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, target.service, target.path, target.interface, method, args,
      replyType ? G_VARIANT_TYPE(replyType) : nullptr, flagsOf(options), timeoutMsOf(options),
      nullptr, &list, nullptr, &raw);
  // Replaces whatever the caller's holder had, even when the call failed.
  fds.reset(list);
  return replyOrFailure(reply, raw, options, failure);
}

GVariantPtr readDBusProperty(GDBusConnection* bus, const DBusTarget& target, const char* name,
                             const DBusCallOptions& options) {
  // The interface asked about travels as an argument, while the call itself goes to Properties.
  GVariantPtr reply =
      callDBusMethod(bus, {target.service, target.path, kPropertiesInterface}, "Get",
                     g_variant_new("(ss)", target.interface, name), "(v)", options);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Opens the variant box and yields a new reference, so the value outlives the reply.
  g_variant_get(reply.get(), "(v)", &value);
  return GVariantPtr(value);
}

GVariantPtr readDBusProperties(GDBusConnection* bus, const DBusTarget& target,
                               const DBusCallOptions& options) {
  GVariantPtr reply =
      callDBusMethod(bus, {target.service, target.path, kPropertiesInterface}, "GetAll",
                     g_variant_new("(s)", target.interface), "(a{sv})", options);
  if (!reply) return nullptr;
  // The reply is a one-element tuple; its child 0 is the dictionary, returned with a reference of
  // its own.
  return GVariantPtr(g_variant_get_child_value(reply.get(), 0));
}

}  // namespace sky
