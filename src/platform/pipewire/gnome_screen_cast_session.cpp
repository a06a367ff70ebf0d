#include "platform/pipewire/gnome_screen_cast_session.h"

#include <chrono>

#include "platform/pipewire/gnome_display_config.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr guint kNodeWaitMs = 5000;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

struct MainContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

// The connector of `displayId`, or of the first monitor without an id.
std::optional<std::string> connectorOf(GDBusConnection* bus, std::optional<uint32_t> displayId,
                                       std::string& failure) {
  GVariantPtr state = gnomeDisplayState(bus, failure);
  if (!state) return std::nullopt;
  DisplayList list = gnomeDisplaysFromState(state.get());
  if (auto* displays = std::get_if<std::vector<DisplayInfo>>(&list)) {
    for (const DisplayInfo& d : *displays) {
      if (!displayId || d.id == *displayId) return d.name;
    }
  }
  return std::nullopt;
}

// Starts the session and waits for its stream's node. The node is announced
// by a signal after Start: listen first, on a context of our own that only
// this call iterates.
std::optional<uint32_t> startAndWaitForNode(GDBusConnection* bus, const std::string& session,
                                            const char* streamPath, bool& started,
                                            std::string& failure) {
  std::unique_ptr<GMainContext, MainContextUnref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  struct Wait {
    std::optional<uint32_t> node;
    bool timedOut = false;
  } wait;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kGnomeScreenCastService, kStreamInterface, "PipeWireStreamAdded", streamPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
         gpointer data) {
        guint32 id = 0;
        g_variant_get(params, "(u)", &id);
        static_cast<Wait*>(data)->node = id;
      },
      &wait, nullptr);
  GVariantPtr reply = callGnome(bus, kGnomeScreenCastService, session.c_str(), kSessionInterface,
                                "Start", nullptr, nullptr, failure);
  started = reply != nullptr;
  if (started) {
    GSource* timeout = g_timeout_source_new(kNodeWaitMs);
    g_source_set_callback(
        timeout,
        [](gpointer data) {
          static_cast<Wait*>(data)->timedOut = true;
          return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(timeout, context.get());
    while (!wait.node && !wait.timedOut) g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_context_pop_thread_default(context.get());
  // Signals already queued for the subscription are dispatched, harmlessly,
  // before the context goes.
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  return wait.node;
}

}  // namespace

GDBusConnectionPtr connectGnomeSessionBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!address) return nullptr;
  GDBusConnectionPtr bus = connectToMessageBus(address, 5s);
  g_free(address);
  return bus;
}

GVariantPtr callGnome(GDBusConnection* bus, const char* service, const char* path,
                      const char* iface, const char* method, GVariant* args, const char* replyType,
                      std::string& failure, int timeoutMs) {
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, service, path, iface, method, args, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (error) failure = std::string(": ") + error->message;
  return reply;
}

GVariantPtr gnomeDisplayState(GDBusConnection* bus, std::string& failure, int timeoutMs) {
  return callGnome(bus, kDisplayConfigService, kDisplayConfigPath, kDisplayConfigService,
                   "GetCurrentState", nullptr, nullptr, failure, timeoutMs);
}

GnomeScreenCastSession::GnomeScreenCastSession(GDBusConnectionPtr bus, std::string path,
                                               uint32_t node)
    : bus_(std::move(bus)), path_(std::move(path)), node_(node) {}

GnomeScreenCastSession::~GnomeScreenCastSession() {
  std::string ignored;
  callGnome(bus_.get(), kGnomeScreenCastService, path_.c_str(), kSessionInterface, "Stop", nullptr,
            nullptr, ignored, 1000);
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

std::variant<std::unique_ptr<GnomeScreenCastSession>, Error> GnomeScreenCastSession::open(
    std::optional<uint32_t> displayId, GnomeCursorMode cursor) {
  GDBusConnectionPtr bus = connectGnomeSessionBus();
  if (!bus) return Error(PipeWireErrc::kScreenCastUnavailable, ": no session bus");
  std::string failure;
  const std::optional<std::string> connector = connectorOf(bus.get(), displayId, failure);
  if (!connector) {
    if (!failure.empty()) return Error(PipeWireErrc::kDisplaysUnavailable, failure);
    return Error(CaptureErrc::kDisplayNotFound);
  }

  GVariantPtr created =
      callGnome(bus.get(), kGnomeScreenCastService, kScreenCastPath, kGnomeScreenCastService,
                "CreateSession", g_variant_new_parsed("(@a{sv} {},)"), "(o)", failure);
  if (!created) return Error(PipeWireErrc::kScreenCastUnavailable, failure);
  const char* sessionPath = nullptr;
  g_variant_get(created.get(), "(&o)", &sessionPath);
  // From here on the session is stopped however the opening ends.
  auto session = std::make_unique<GnomeScreenCastSession>(std::move(bus), sessionPath, 0);
  GDBusConnection* own = session->bus_.get();

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "cursor-mode",
                        g_variant_new_uint32(static_cast<uint32_t>(cursor)));
  GVariantPtr recorded = callGnome(
      own, kGnomeScreenCastService, session->path_.c_str(), kSessionInterface, "RecordMonitor",
      g_variant_new("(sa{sv})", connector->c_str(), &options), "(o)", failure);
  if (!recorded) return Error(PipeWireErrc::kScreenCastFailed, failure);
  const char* streamPath = nullptr;
  g_variant_get(recorded.get(), "(&o)", &streamPath);

  bool started = false;
  std::optional<uint32_t> node =
      startAndWaitForNode(own, session->path_, streamPath, started, failure);
  if (!started) return Error(PipeWireErrc::kScreenCastFailed, failure);
  if (!node) return Error(PipeWireErrc::kNoStreamOffered);
  session->node_ = *node;
  return session;
}

}  // namespace sky
