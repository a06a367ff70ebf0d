/*
 * Asks the session bus who owns the file manager name, then asks that owner which windows show
 * which locations. A caller connects first, takes the owner and passes it back to read the
 * windows. Every step yields nothing when its call fails, and the connection is the only state the
 * steps share.
 */
#include "platform/glib/file_manager_bus.h"

#include "platform/glib/dbus_call.h"
#include "platform/glib/session_bus.h"

namespace sky {
namespace {

constexpr char kFileManagerBusName[] = "org.freedesktop.FileManager1";
constexpr char kBusDaemon[] = "org.freedesktop.DBus";
constexpr char kBusDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";

constexpr DBusTarget kBus{kBusDaemon, kBusDaemonPath, kBusDaemon};
constexpr DBusCallOptions kCall{.timeout =
                                    std::chrono::milliseconds(FileManagerBus::kCallTimeoutMs)};

}  // namespace

std::optional<FileManagerBus> FileManagerBus::connect() {
  GDBusConnectionPtr connection = connectSessionBus(std::chrono::milliseconds(kCallTimeoutMs));
  if (!connection) return std::nullopt;
  return FileManagerBus(std::move(connection));
}

std::optional<FileManagerOwner> FileManagerBus::owner() {
  const GVariantPtr name = callDBusMethod(connection_.get(), kBus, "GetNameOwner",
                                          g_variant_new("(s)", kFileManagerBusName), "(s)", kCall);
  if (!name) return std::nullopt;
  const gchar* unique = nullptr;
  // `&s` borrows the text from `name`, so `name` must stay alive while `unique` is used.
  g_variant_get(name.get(), "(&s)", &unique);
  FileManagerOwner owner{.uniqueName = unique};

  // Asked of the unique name, since the well-known one could change hands between the two calls.
  const GVariantPtr pid = callDBusMethod(connection_.get(), kBus, "GetConnectionUnixProcessID",
                                         g_variant_new("(s)", unique), "(u)", kCall);
  if (!pid) return std::nullopt;
  guint32 value = 0;
  g_variant_get(pid.get(), "(u)", &value);
  // The bus reports an unsigned id; 2147483648 or more would not fit the signed field and counts
  // as no owner.
  if (value > static_cast<guint32>(INT32_MAX)) return std::nullopt;
  owner.processId = static_cast<int32_t>(value);
  return owner;
}

std::optional<OpenWindowLocations> FileManagerBus::openWindowsWithLocations(
    const FileManagerOwner& owner) {
  // Asked of the unique name, so the answer comes from the process whose id
  // the caller compared.
  const GVariantPtr value = readDBusProperty(
      connection_.get(), {owner.uniqueName.c_str(), kFileManagerPath, kFileManagerBusName},
      "OpenWindowsWithLocations", kCall);
  // The call checked only that some variant came back; the iteration below relies on this exact
  // type.
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("a{sas}"))) return std::nullopt;

  OpenWindowLocations windows;
  GVariantIter it;
  g_variant_iter_init(&it, value.get());
  const gchar* window = nullptr;
  GVariantIter* locations = nullptr;
  // Each round borrows the window path but allocates a new inner iterator, which is freed once its
  // URIs are copied.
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
