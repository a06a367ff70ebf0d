#include "platform/pipewire/portal_screen_cast.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/pipewire/gnome_display_config.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCastInterface = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr int kCallTimeoutMs = 10000;
constexpr auto kStepLimit = 10s;

constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kResponseCancelled = 1;
// persist_mode and restore_token came with version 4 of the interface.
constexpr uint32_t kFirstVersionThatPersists = 4;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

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

// A step that asks nobody and still has no answer: the portal is stuck.
Error unansweredStep(const char* method) {
  return Error(PipeWireErrc::kPortalFailed, std::string(": it did not answer ") + method);
}

// The message alone: the host has no use for the D-Bus error's name.
std::string takeMessage(GError* error) {
  g_dbus_error_strip_remote_error(error);
  std::string text = std::string(": ") + error->message;
  g_error_free(error);
  return text;
}

// ":1.42" -> "1_42", as the portal names its request objects.
std::string senderPart(GDBusConnection* bus) {
  std::string name = g_dbus_connection_get_unique_name(bus);
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

Rect rectOf(GVariant* props) {
  Rect r{};
  g_variant_lookup(props, "position", "(ii)", &r.x, &r.y);
  g_variant_lookup(props, "size", "(ii)", &r.width, &r.height);
  return r;
}

// A uint32 property of the portal's ScreenCast interface; nullopt when the
// portal, the interface or the property is not there.
std::optional<uint32_t> screenCastProperty(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, kPortalService, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kScreenCastInterface, name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
  if (error) g_error_free(error);
  if (!reply) return std::nullopt;
  VariantPtr value(g_variant_get_child_value(reply.get(), 0));
  VariantPtr inner(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(inner.get());
}

}  // namespace

std::optional<PortalStartResults> portalStartResults(GVariant* results) {
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  PortalStartResults out;
  const char* token = nullptr;
  if (g_variant_lookup(results, "restore_token", "&s", &token) && token[0] != '\0') {
    out.restoreToken = token;
  }
  VariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams) return out;
  GVariantIter it;
  g_variant_iter_init(&it, streams.get());
  guint32 node = 0;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&it, "(u@a{sv})", &node, &props)) {
    PortalStream s{.node = node, .bounds = rectOf(props)};
    const char* id = nullptr;
    if (g_variant_lookup(props, "id", "&s", &id)) s.id = id;
    g_variant_lookup(props, "source_type", "u", &s.sourceType);
    out.streams.push_back(std::move(s));
    g_variant_unref(props);
  }
  return out;
}

DisplayInfo portalDisplayOf(const PortalStream& stream) {
  const Rect& b = stream.bounds;
  const std::string key = !stream.id.empty()
                              ? stream.id
                              : std::to_string(b.width) + "x" + std::to_string(b.height) + "+" +
                                    std::to_string(b.x) + "+" + std::to_string(b.y);
  return DisplayInfo{.id = gnomeDisplayId("portal:" + key), .bounds = b, .name = "portal"};
}

std::optional<Error> portalScreenCastMissing() {
  GDBusConnectionPtr bus = connectSessionBus();
  if (!bus) return Error(CaptureErrc::kNoDesktopScreenCapture);
  const std::optional<uint32_t> version = screenCastProperty(bus.get(), "version");
  if (!version) return Error(CaptureErrc::kNoDesktopScreenCapture);
  const std::optional<uint32_t> types = screenCastProperty(bus.get(), "AvailableSourceTypes");
  if (!types || (*types & kSourceMonitor) == 0) {
    return Error(CaptureErrc::kNoDesktopScreenCapture, ": the portal offers no monitor to cast");
  }
  if (*version < kFirstVersionThatPersists) {
    return Error(CaptureErrc::kNoDesktopScreenCapture, ": the portal (version " +
                                                           std::to_string(*version) +
                                                           ") cannot keep the choice between runs");
  }
  return std::nullopt;
}

struct PortalScreenCast::Response {
  std::optional<uint32_t> code;
  VariantPtr results;
};

PortalScreenCast::PortalScreenCast() : bus_(connectSessionBus()) {}

PortalScreenCast::~PortalScreenCast() { close(); }

std::optional<Error> PortalScreenCast::request(
    const char* method, const std::function<GVariant*(const char* token)>& args,
    std::chrono::milliseconds limit, Response& response, const Error& unanswered) {
  GDBusConnection* bus = bus_.get();
  const std::string token = "sky" + std::to_string(::getpid()) + "_" + std::to_string(++serial_);
  const std::string path = std::string(kPortalPath) + "/request/" + senderPart(bus) + "/" + token;

  // The Response may come before the call's reply: listen first, on a context
  // of our own that only this call iterates.
  std::unique_ptr<GMainContext, MainContextUnref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalService, kRequestInterface, "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
         gpointer data) {
        auto* r = static_cast<Response*>(data);
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(params, "(u@a{sv})", &code, &results);
        r->code = code;
        r->results.reset(results);
      },
      &response, nullptr);

  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, kPortalService, kPortalPath, kScreenCastInterface, method, args(token.c_str()),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
  std::optional<Error> failure;
  if (!reply) {
    failure = Error(PipeWireErrc::kPortalFailed,
                    std::string(": it rejected ") + method + takeMessage(error));
  } else {
    bool timedOut = false;
    GSource* timeout = g_timeout_source_new(guint(limit.count()));
    g_source_set_callback(
        timeout,
        [](gpointer data) {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(timeout, context.get());
    while (!response.code && !timedOut) g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (!response.code) failure = unanswered;
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_context_pop_thread_default(context.get());
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  if (failure) return failure;
  if (*response.code == kResponseCancelled) return Error(PipeWireErrc::kScreenCastRefused);
  // 2 and anything else: the portal ended the request on its own.
  if (*response.code != 0) {
    return Error(PipeWireErrc::kPortalFailed,
                 std::string(": it answered ") + std::to_string(*response.code) + " to " + method);
  }
  return std::nullopt;
}

std::variant<PortalStartResults, Error> PortalScreenCast::start(
    const std::optional<std::string>& restoreToken, std::chrono::milliseconds startLimit,
    PortalCursorMode cursor) {
  if (!bus_) return Error(PipeWireErrc::kScreenCastUnavailable, ": no session bus");
  if (!session_.empty()) return Error(PipeWireErrc::kAlreadyRunning);

  Response created;
  const std::string sessionToken = "skysession" + std::to_string(::getpid());
  if (auto e = request(
          "CreateSession",
          [&](const char* token) {
            GVariantBuilder o;
            g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token));
            g_variant_builder_add(&o, "{sv}", "session_handle_token",
                                  g_variant_new_string(sessionToken.c_str()));
            return g_variant_new("(a{sv})", &o);
          },
          kStepLimit, created, unansweredStep("CreateSession"))) {
    return *e;
  }
  const char* handle = nullptr;
  if (!created.results ||
      !g_variant_lookup(created.results.get(), "session_handle", "&s", &handle)) {
    return Error(PipeWireErrc::kPortalFailed, ": it gave no session");
  }
  session_ = handle;

  Response selected;
  if (auto e = request(
          "SelectSources",
          [&](const char* token) {
            GVariantBuilder o;
            g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token));
            g_variant_builder_add(&o, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
            g_variant_builder_add(&o, "{sv}", "multiple", g_variant_new_boolean(FALSE));
            g_variant_builder_add(&o, "{sv}", "cursor_mode",
                                  g_variant_new_uint32(static_cast<uint32_t>(cursor)));
            g_variant_builder_add(&o, "{sv}", "persist_mode",
                                  g_variant_new_uint32(kPersistUntilRevoked));
            if (restoreToken) {
              g_variant_builder_add(&o, "{sv}", "restore_token",
                                    g_variant_new_string(restoreToken->c_str()));
            }
            return g_variant_new("(oa{sv})", session_.c_str(), &o);
          },
          kStepLimit, selected, unansweredStep("SelectSources"))) {
    return *e;
  }

  Response started;
  if (auto e = request(
          "Start",
          [&](const char* token) {
            GVariantBuilder o;
            g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token));
            return g_variant_new("(osa{sv})", session_.c_str(), "", &o);
          },
          // Start is where the portal may ask the user.
          startLimit, started, Error(PipeWireErrc::kDialogUnanswered))) {
    return *e;
  }
  std::optional<PortalStartResults> results = portalStartResults(started.results.get());
  if (!results || results->streams.empty()) return Error(PipeWireErrc::kNoStreamOffered);
  return std::move(*results);
}

int PortalScreenCast::openPipeWireRemote(std::optional<Error>& error) {
  if (!bus_ || session_.empty()) {
    error = Error(PipeWireErrc::kCannotConnect, ": no portal session");
    return -1;
  }
  GUnixFDList* fds = nullptr;
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      bus_.get(), kPortalService, kPortalPath, kScreenCastInterface, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session_.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &raw));
  int fd = -1;
  if (reply && fds) {
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, &raw);  // a duplicate of ours
  }
  if (fds) g_object_unref(fds);
  if (fd < 0) {
    error = Error(PipeWireErrc::kCannotConnect,
                  raw ? takeMessage(raw) : std::string(": the portal gave no descriptor"));
  }
  return fd;
}

void PortalScreenCast::close() {
  if (bus_ && !session_.empty()) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), kPortalService, session_.c_str(),
                                                 kSessionInterface, "Close", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error));
    if (error) g_error_free(error);
  }
  session_.clear();
  if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  bus_.reset();
}

}  // namespace sky
