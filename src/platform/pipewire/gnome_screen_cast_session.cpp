/*
 * Opens a screen cast of one monitor through mutter's D-Bus API and stops it when the object goes.
 * Opening is a fixed sequence of blocking calls: find the connector, create the session, record
 * the monitor, start, then wait for the signal that carries the PipeWire node. The object paths
 * returned by one call are the targets of the next. A `failure` text travels along and ends up in
 * the returned error.
 */
#include "platform/pipewire/gnome_screen_cast_session.h"

#include <chrono>

#include "platform/glib/dbus_call.h"
#include "platform/glib/dbus_signal_wait.h"
#include "platform/glib/session_bus.h"
#include "platform/pipewire/gnome_display_config.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr auto kNodeWait = 5s;

// The call as GLib reports its error, the remote error's name included.
GVariantPtr callGnome(GDBusConnection* bus, const DBusTarget& target, const char* method,
                      GVariant* args, const char* replyType, std::string& failure,
                      std::chrono::milliseconds timeout = 5s) {
  std::string message;
  GVariantPtr reply =
      callDBusMethod(bus, target, method, args, replyType, {.timeout = timeout}, &message);
  // `failure` is written on an error and otherwise left as it was; the leading ": " lets it be
  // appended to an error's own message.
  if (!reply) failure = ": " + message;
  return reply;
}

// The connector of `displayId`, or of the first monitor without an id.
std::optional<std::string> connectorOf(GDBusConnection* bus, std::optional<uint32_t> displayId,
                                       std::string& failure) {
  // A display id is a hash of the connector name and cannot be turned back, so the current
  // monitors are listed and searched for it. No match leaves `failure` empty, which is how open()
  // tells an unknown display from a failed call.
  GVariantPtr state = gnomeDisplayState(bus, failure);
  if (!state) return std::nullopt;
  DisplayList list = gnomeDisplaysFromState(state.get());
  if (list) {
    for (const DisplayInfo& d : list.value()) {
      if (!displayId || d.id == *displayId) return d.name;
    }
  }
  return std::nullopt;
}

// Starts the session and waits for its stream's node, which a signal
// announces after Start.
std::optional<uint32_t> startAndWaitForNode(GDBusConnection* bus, const std::string& session,
                                            const char* streamPath, bool& started,
                                            std::string& failure) {
  // Subscribed before Start is called: the signal may arrive before the reply to Start, and a
  // later subscription would miss it.
  DBusSignalWait added(
      bus, {kGnomeScreenCastService, streamPath, kStreamInterface, "PipeWireStreamAdded"});
  started = callGnome(bus, {kGnomeScreenCastService, session.c_str(), kSessionInterface}, "Start",
                      nullptr, nullptr, failure) != nullptr;
  // `started` separates the two empty results: false means that Start failed, true that no node
  // was announced within kNodeWait.
  if (!started) return std::nullopt;
  const GVariantPtr params = added.wait(kNodeWait);
  if (!params) return std::nullopt;
  guint32 node = 0;
  g_variant_get(params.get(), "(u)", &node);
  return node;
}

}  // namespace

GVariantPtr gnomeDisplayState(GDBusConnection* bus, std::string& failure,
                              std::chrono::milliseconds timeout) {
  return callGnome(bus, {kDisplayConfigService, kDisplayConfigPath, kDisplayConfigService},
                   "GetCurrentState", nullptr, nullptr, failure, timeout);
}

GnomeScreenCastSession::GnomeScreenCastSession(GDBusConnectionPtr bus, std::string path,
                                               uint32_t node)
    : bus_(std::move(bus)), path_(std::move(path)), node_(node) {}

// Blocks for the Stop call, with a timeout of one second instead of the five used while opening.
// The reply is ignored, since a destructor has nobody to report it to.
GnomeScreenCastSession::~GnomeScreenCastSession() {
  callDBusMethod(bus_.get(), {kGnomeScreenCastService, path_.c_str(), kSessionInterface}, "Stop",
                 nullptr, nullptr, {.timeout = 1s});
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

// Without a display id the first listed monitor is cast. The bus connection made here is handed to
// the session, which keeps it for the Stop call.
Result<std::unique_ptr<GnomeScreenCastSession>> GnomeScreenCastSession::open(
    std::optional<uint32_t> displayId, GnomeCursorMode cursor) {
  GDBusConnectionPtr bus = connectSessionBus();
  if (!bus) return Error(PipeWireErrc::kScreenCastUnavailable, ": no session bus");
  std::string failure;
  const std::optional<std::string> connector = connectorOf(bus.get(), displayId, failure);
  if (!connector) {
    if (!failure.empty()) return Error(PipeWireErrc::kDisplaysUnavailable, failure);
    return Error(CaptureErrc::kDisplayNotFound);
  }

  GVariantPtr created =
      callGnome(bus.get(), {kGnomeScreenCastService, kScreenCastPath, kGnomeScreenCastService},
                "CreateSession", g_variant_new_parsed("(@a{sv} {},)"), "(o)", failure);
  if (!created) return Error(PipeWireErrc::kScreenCastUnavailable, failure);
  const char* sessionPath = nullptr;
  g_variant_get(created.get(), "(&o)", &sessionPath);
  // From here on the session is stopped however the opening ends.
  auto session = std::make_unique<GnomeScreenCastSession>(std::move(bus), sessionPath, 0);
  // `bus` has been moved from and is null now, so the later calls go through the session's
  // connection. The session's node is 0 until the signal has delivered the real one.
  GDBusConnection* own = session->bus_.get();

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "cursor-mode",
                        g_variant_new_uint32(static_cast<uint32_t>(cursor)));
  // g_variant_new ends the builder and takes over its contents, so `options` needs no clearing on
  // either path.
  GVariantPtr recorded = callGnome(
      own, {kGnomeScreenCastService, session->path_.c_str(), kSessionInterface}, "RecordMonitor",
      g_variant_new("(sa{sv})", connector->c_str(), &options), "(o)", failure);
  if (!recorded) return Error(PipeWireErrc::kScreenCastFailed, failure);
  const char* streamPath = nullptr;
  // Borrowed from `recorded`, which has to stay in scope until the wait for the node is over.
  g_variant_get(recorded.get(), "(&o)", &streamPath);

  bool started = false;
  std::optional<uint32_t> node =
      startAndWaitForNode(own, session->path_, streamPath, started, failure);
  // Returning an error here destroys `session`, and its destructor sends Stop for the session
  // mutter has already created.
  if (!started) return Error(PipeWireErrc::kScreenCastFailed, failure);
  if (!node) return Error(PipeWireErrc::kNoStreamOffered);
  session->node_ = *node;
  return session;
}

}  // namespace sky
