#include "platform/pipewire/gnome_screen_source.h"

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/glib/gdbus_bounded_connect.h"
#include "platform/pipewire/gnome_display_config.h"
#include "platform/pipewire/pipewire_screen_stream.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScreenCastService = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr int kCallTimeoutMs = 5000;
constexpr guint kNodeWaitMs = 5000;
constexpr uint32_t kCursorHidden = 0;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

struct MainContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

GDBusConnectionPtr connectSessionBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!address) return nullptr;
  GDBusConnectionPtr bus = connectToMessageBus(address, 5s);
  g_free(address);
  return bus;
}

// The reply, or the error's message in `failure`.
VariantPtr call(GDBusConnection* bus, const char* service, const char* path, const char* iface,
                const char* method, GVariant* args, const char* replyType, std::string& failure,
                int timeoutMs = kCallTimeoutMs) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, service, path, iface, method, args, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (error) failure = std::string(": ") + error->message;
  return reply;
}

std::optional<std::string> connectorOf(GDBusConnection* bus, uint32_t id, std::string& failure) {
  VariantPtr state = call(bus, kDisplayConfigService, kDisplayConfigPath, kDisplayConfigService,
                          "GetCurrentState", nullptr, nullptr, failure);
  if (!state) return std::nullopt;
  DisplayList list = gnomeDisplaysFromState(state.get());
  if (auto* displays = std::get_if<std::vector<DisplayInfo>>(&list)) {
    for (const DisplayInfo& d : *displays) {
      if (d.id == id) return d.name;
    }
  }
  return std::nullopt;
}

// One screen-cast session and the stream of its one monitor.
class GnomeScreenStream final : public ScreenStream {
 public:
  GnomeScreenStream(const DisplayInfo& display, const StreamConfig& config,
                    ScreenStreamObserver& observer, TaskQueue& queue)
      : display_(display), config_(config), observer_(observer), queue_(queue) {}

  ~GnomeScreenStream() override { tearDown(); }

  void start(std::function<void(std::optional<Error>)> done) override {
    if (bus_) return done(Error(PipeWireErrc::kAlreadyRunning));
    std::optional<uint32_t> node;
    if (std::optional<Error> error = openSession(node)) {
      tearDown();
      return done(std::move(error));
    }
    pipewire_ = makePipeWireScreenStream(-1, *node, config_, observer_, queue_);
    std::optional<Error> result;
    pipewire_->start([&result](std::optional<Error> e) { result = std::move(e); });
    if (result) tearDown();
    done(std::move(result));
  }

  void stop(std::function<void(std::optional<Error>)> done) override {
    tearDown();
    done(std::nullopt);
  }

 private:
  std::optional<Error> openSession(std::optional<uint32_t>& node);
  void tearDown();

  const DisplayInfo display_;
  const StreamConfig config_;
  ScreenStreamObserver& observer_;
  TaskQueue& queue_;
  GDBusConnectionPtr bus_;
  std::string session_;  // object path; empty until made
  std::unique_ptr<ScreenStream> pipewire_;
};

std::optional<Error> GnomeScreenStream::openSession(std::optional<uint32_t>& node) {
  bus_ = connectSessionBus();
  if (!bus_) return Error(PipeWireErrc::kScreenCastUnavailable, ": no session bus");
  GDBusConnection* bus = bus_.get();
  std::string failure;
  const std::optional<std::string> connector = connectorOf(bus, display_.id, failure);
  if (!connector) {
    if (!failure.empty()) return Error(PipeWireErrc::kDisplaysUnavailable, failure);
    return Error(CaptureErrc::kDisplayNotFound);
  }

  VariantPtr created = call(bus, kScreenCastService, kScreenCastPath, kScreenCastService,
                            "CreateSession", g_variant_new_parsed("(@a{sv} {},)"), "(o)", failure);
  if (!created) return Error(PipeWireErrc::kScreenCastUnavailable, failure);
  const char* sessionPath = nullptr;
  g_variant_get(created.get(), "(&o)", &sessionPath);
  session_ = sessionPath;

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(kCursorHidden));
  VariantPtr recorded =
      call(bus, kScreenCastService, session_.c_str(), kSessionInterface, "RecordMonitor",
           g_variant_new("(sa{sv})", connector->c_str(), &options), "(o)", failure);
  if (!recorded) return Error(PipeWireErrc::kScreenCastFailed, failure);
  const char* streamPath = nullptr;
  g_variant_get(recorded.get(), "(&o)", &streamPath);

  // The node is announced by a signal after Start: listen first, on a context
  // of our own that only this call iterates.
  std::unique_ptr<GMainContext, MainContextUnref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  struct Wait {
    std::optional<uint32_t> node;
    bool timedOut = false;
  } wait;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kScreenCastService, kStreamInterface, "PipeWireStreamAdded", streamPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
         gpointer data) {
        guint32 id = 0;
        g_variant_get(params, "(u)", &id);
        static_cast<Wait*>(data)->node = id;
      },
      &wait, nullptr);
  VariantPtr started = call(bus, kScreenCastService, session_.c_str(), kSessionInterface, "Start",
                            nullptr, nullptr, failure);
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

  if (!started) return Error(PipeWireErrc::kScreenCastFailed, failure);
  if (!wait.node) return Error(PipeWireErrc::kNoStreamOffered);
  node = wait.node;
  return std::nullopt;
}

void GnomeScreenStream::tearDown() {
  pipewire_.reset();
  if (bus_ && !session_.empty()) {
    std::string ignored;
    call(bus_.get(), kScreenCastService, session_.c_str(), kSessionInterface, "Stop", nullptr,
         nullptr, ignored, 1000);
  }
  session_.clear();
  if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  bus_.reset();
}

class GnomeScreenSource final : public ScreenSource {
 public:
  void listDisplays(std::function<void(DisplayList)> done) override {
    GDBusConnectionPtr bus = connectSessionBus();
    if (!bus) return done(Error(PipeWireErrc::kDisplaysUnavailable, ": no session bus"));
    std::string failure;
    VariantPtr state = call(bus.get(), kDisplayConfigService, kDisplayConfigPath,
                            kDisplayConfigService, "GetCurrentState", nullptr, nullptr, failure);
    if (!state) return done(Error(PipeWireErrc::kDisplaysUnavailable, failure));
    done(gnomeDisplaysFromState(state.get()));
  }

  std::unique_ptr<ScreenStream> openStream(const DisplayInfo& display, const StreamConfig& config,
                                           ScreenStreamObserver& observer,
                                           TaskQueue& queue) override {
    return std::make_unique<GnomeScreenStream>(display, config, observer, queue);
  }
};

class GnomeScreenAccess final : public ScreenAccess {
 public:
  bool preflight() override { return gnomeScreenCastReachable(); }
  bool request() override { return gnomeScreenCastReachable(); }
};

}  // namespace

bool gnomeScreenCastReachable() {
  GDBusConnectionPtr bus = connectSessionBus();
  if (!bus) return false;
  std::string failure;
  VariantPtr reply =
      call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "NameHasOwner", g_variant_new("(s)", kScreenCastService), "(b)", failure, 2000);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

std::unique_ptr<ScreenSource> makeGnomeScreenSource() {
  return std::make_unique<GnomeScreenSource>();
}

std::unique_ptr<ScreenAccess> makeGnomeScreenAccess() {
  return std::make_unique<GnomeScreenAccess>();
}

}  // namespace sky
