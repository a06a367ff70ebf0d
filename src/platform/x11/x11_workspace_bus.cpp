/*
 * Finds the file manager on the session bus and reads its open windows, with synchronous calls
 * that each have a time limit. connect() picks an address and opens the connection, owner() turns
 * the well-known name into a unique name and process id, and openWindowsWithLocations() queries
 * that same unique name. Failures along the way come back as nullopt.
 */
#include "platform/x11/x11_workspace_bus.h"

namespace sky {
namespace {

constexpr char kFileManagerBusName[] = "org.freedesktop.FileManager1";
constexpr char kBusDaemon[] = "org.freedesktop.DBus";
constexpr char kBusDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// One method call; null on any error (the error itself is not needed).
VariantPtr call(GDBusConnection* connection, const char* destination, const char* path,
                const char* interface, const char* method, GVariant* parameters,
                const char* replyType) {
  GError* error = nullptr;
  // The call takes over the floating parameters, so callers do not free them. NO_AUTO_START keeps
  // a mere question from launching a file manager that is not running. A reply of a type other
  // than replyType counts as an error, so callers can unpack without checking the outer type.
  VariantPtr reply(g_dbus_connection_call_sync(
      connection, destination, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, FileManagerBus::kCallTimeoutMs, nullptr, &error));
  if (error) g_error_free(error);
  return reply;
}

// GLib's lookup of the session bus without its last resort, which starts a
// new bus (dbus-launch) that would outlive this one-shot process: the address
// in DBUS_SESSION_BUS_ADDRESS, else the socket in the user's runtime folder.
std::optional<std::string> sessionBusAddress() {
  // An empty variable counts as unset.
  const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::string(address);
  const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return std::nullopt;
  // Characters with a meaning in D-Bus addresses, such as a comma, must be escaped. A plain path
  // stays as it is: /run/user/1000/bus gives unix:path=/run/user/1000/bus.
  std::unique_ptr<gchar, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.c_str()),
                                                    &g_free);
  return "unix:path=" + std::string(escaped.get());
}

}  // namespace

std::optional<FileManagerBus> FileManagerBus::connect() {
  const auto address = sessionBusAddress();
  if (!address) return std::nullopt;
  GDBusConnectionPtr connection =
      connectToMessageBus(*address, std::chrono::milliseconds(kCallTimeoutMs));
  if (!connection) return std::nullopt;
  return FileManagerBus(std::move(connection));
}

std::optional<FileManagerOwner> FileManagerBus::owner() {
  VariantPtr name = call(connection_.get(), kBusDaemon, kBusDaemonPath, kBusDaemon, "GetNameOwner",
                         g_variant_new("(s)", kFileManagerBusName), "(s)");
  if (!name) return std::nullopt;
  // Borrowed from name, which therefore has to outlive the next call.
  const gchar* unique = nullptr;
  g_variant_get(name.get(), "(&s)", &unique);
  FileManagerOwner owner{.uniqueName = unique};

  // Asking by unique name ties the id to the connection just found, even if the well-known name
  // changes hands between the two calls.
  VariantPtr pid = call(connection_.get(), kBusDaemon, kBusDaemonPath, kBusDaemon,
                        "GetConnectionUnixProcessID", g_variant_new("(s)", unique), "(u)");
  if (!pid) return std::nullopt;
  guint32 value = 0;
  g_variant_get(pid.get(), "(u)", &value);
  // Keeps the cast from turning negative: 2147483647 passes, 2147483648 is refused.
  if (value > static_cast<guint32>(INT32_MAX)) return std::nullopt;
  owner.processId = static_cast<int32_t>(value);
  return owner;
}

std::optional<OpenWindowLocations> FileManagerBus::openWindowsWithLocations(
    const FileManagerOwner& owner) {
  // Asked of the unique name, so the answer comes from the process whose id
  // the caller compared.
  VariantPtr reply =
      call(connection_.get(), owner.uniqueName.c_str(), kFileManagerPath,
           "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", kFileManagerBusName, "OpenWindowsWithLocations"), "(v)");
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  VariantPtr value(boxed);
  // The reply type "(v)" says nothing about what the variant holds, so the dictionary type is
  // checked before the loop unpacks by it.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("a{sas}"))) return std::nullopt;

  // No entries gives an empty list rather than nullopt; frontFolder() relies on the difference to
  // choose the desktop folder.
  OpenWindowLocations windows;
  GVariantIter it;
  g_variant_iter_init(&it, value.get());
  const gchar* window = nullptr;
  GVariantIter* locations = nullptr;
  // Each round hands out a new locations iterator, which has to be freed, and a window string
  // borrowed from value, which is copied into the result.
  while (g_variant_iter_next(&it, "{&sas}", &window, &locations)) {
    std::vector<std::string> uris;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(locations, "&s", &uri)) uris.emplace_back(uri);
    g_variant_iter_free(locations);
    windows.emplace_back(window, std::move(uris));
  }
  return windows;
}

}  // namespace sky
