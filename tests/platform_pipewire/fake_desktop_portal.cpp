/*
 * Plays a desktop portal on a private bus, from a thread with its own main context and loop. The
 * constructor waits until that thread knows whether it owns the portal's name; after that the loop
 * hands method calls and property reads to static handlers, which pass them to the instance. An
 * accepted call gets two answers: a reply with its request path, and a Response signal on that
 * path with a code and results. The mutex guards the script and the record, which the test's
 * thread and the serving thread share, and the destructor ends the loop before joining.
 */
#include "platform_pipewire/fake_desktop_portal.h"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

namespace sky::test {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// GDBus checks incoming calls against these signatures before the handler runs, which is why
// onCall unpacks the parameters without checking their types.
constexpr const char* kScreenCastXml = R"(<node>
  <interface name='org.freedesktop.portal.ScreenCast'>
    <method name='CreateSession'>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='SelectSources'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='o' direction='out'/>
    </method>
    <method name='Start'>
      <arg type='o' direction='in'/><arg type='s' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <property name='AvailableSourceTypes' type='u' access='read'/>
    <property name='AvailableCursorModes' type='u' access='read'/>
    <property name='version' type='u' access='read'/>
  </interface>
</node>)";

// The same object with another interface only, as a portal built without a
// screen-cast backend has.
constexpr const char* kOtherXml = R"(<node>
  <interface name='org.freedesktop.portal.Settings'>
    <property name='version' type='u' access='read'/>
  </interface>
</node>)";

// ":1.42" -> "1_42", as portals name their request and session objects.
std::string senderPart(std::string sender) {
  // Elements of an object path may hold only letters, digits and underscores, so the colon and the
  // dots have to go.
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return sender;
}

// "&s" lends a pointer into the options; the returned string is a copy, so it stays valid after
// they are released.
std::string lookupString(GVariant* options, const char* key) {
  const char* value = nullptr;
  return g_variant_lookup(options, key, "&s", &value) ? value : "";
}

// An empty array has no children to take its type from, so the element type is named.
GVariant* emptyResults() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// Sent to the caller's unique name alone, not broadcast to the whole bus.
void emitResponse(GDBusConnection* bus, const std::string& sender, const std::string& request,
                  GVariant* response) {
  g_dbus_connection_emit_signal(bus, sender.c_str(), request.c_str(),
                                "org.freedesktop.portal.Request", "Response", response, nullptr);
}

}  // namespace

// The pointers are borrowed from GDBus for the length of one handler call; whatever has to last
// longer needs a reference of its own.
struct FakeDesktopPortal::Call {
  GDBusConnection* bus;
  std::string sender;
  std::string method;
  GVariant* params;
  GDBusMethodInvocation* invocation;
};

FakeDesktopPortal::FakeDesktopPortal(const std::string& address, FakePortalScript script)
    : script_(std::move(script)) {
  std::promise<bool> ready;
  auto served = ready.get_future();
  // The serving thread reads script_ without the lock while it sets up; this constructor is still
  // waiting then, so no setScript can run beside it.
  thread_ = std::thread([this, address, &ready] { serve(address, ready); });
  serving_ = served.get();
}

FakeDesktopPortal::~FakeDesktopPortal() {
  {
    // Quit from inside the loop: a quit before it runs would be lost.
    std::lock_guard lock(mutex_);
    // No loop means the name was not obtained or serving has ended; the thread then finishes by
    // itself and the join is enough. While the lock is held, a loop seen here cannot be released.
    if (loop_) {
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      // Attached to the serving thread's context, since only a source there is dispatched by the
      // loop that has to quit.
      g_source_attach(quit, context_);
      g_source_unref(quit);
    }
  }
  thread_.join();
}

// Replaces the whole script, known tokens included: a token given out earlier is forgotten unless
// the new script lists it.
void FakeDesktopPortal::setScript(FakePortalScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

FakePortalRecord FakeDesktopPortal::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void FakeDesktopPortal::serve(const std::string& address, std::promise<bool>& ready) {
  GMainContext* context = g_main_context_new();
  // Must come before the object is registered: GDBus dispatches an object's calls in the context
  // that was the thread default at registration, and this is the one the loop runs.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  guint object = 0;
  bool named = false;
  if (bus) {
    // The object first: whoever sees the name finds it.
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml(script_.screenCast ? kScreenCastXml : kOtherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeDesktopPortal::onMethodCall, &FakeDesktopPortal::onGetProperty, nullptr, {}};
    object = g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, this,
                                               nullptr, &error);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kService, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      // Both halves are needed. If another connection holds the name, the bus answers 3 (exists)
      // rather than queueing, and serving() is false.
      named = object != 0 && answer == 1;  // the primary owner
      g_variant_unref(reply);
    }
  }
  if (error) g_error_free(error);
  GMainLoop* loop = named ? g_main_loop_new(context, FALSE) : nullptr;
  {
    // Published before the promise is fulfilled, so a destructor that runs right after
    // construction finds the loop to quit.
    std::lock_guard lock(mutex_);
    loop_ = loop;
    context_ = context;
  }
  ready.set_value(named);
  if (loop) g_main_loop_run(loop);
  {
    // Cleared under the lock before the loop is released, so the destructor never uses a loop that
    // is gone.
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
  }
  if (loop) g_main_loop_unref(loop);
  if (bus) {
    if (object) g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void FakeDesktopPortal::onMethodCall(GDBusConnection* bus, const char* sender, const char*,
                                     const char*, const char* method, GVariant* params,
                                     GDBusMethodInvocation* invocation, gpointer self) {
  Call call{bus, sender, method, params, invocation};
  static_cast<FakeDesktopPortal*>(self)->onCall(call);
}

GVariant* FakeDesktopPortal::onGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                           const char* property, GError**, gpointer self) {
  auto* portal = static_cast<FakeDesktopPortal*>(self);
  std::lock_guard lock(portal->mutex_);
  const std::string name = property;
  const FakePortalScript& s = portal->script_;
  if (name == "AvailableSourceTypes") return g_variant_new_uint32(s.sourceTypes);
  if (name == "AvailableCursorModes") return g_variant_new_uint32(s.cursorModes);
  // The two names above and version are the only properties in the XML, so what is left is
  // version.
  return g_variant_new_uint32(s.version);
}

// Answers the request as the script says, on the Request path the caller
// made from its handle token.
void FakeDesktopPortal::onCall(Call& call) {
  // The "&" strings point into the call's parameters, while "@a{sv}" yields a new reference that
  // has to be dropped on both ways out of this function.
  GVariant* options = nullptr;
  const char* session = nullptr;
  const char* parent = nullptr;
  if (call.method == "CreateSession") {
    g_variant_get(call.params, "(@a{sv})", &options);
  } else if (call.method == "SelectSources") {
    g_variant_get(call.params, "(&o@a{sv})", &session, &options);
  } else {
    g_variant_get(call.params, "(&o&s@a{sv})", &session, &parent, &options);
  }
  // For sender ":1.42" and handle token "t1" the path ends in "/request/1_42/t1".
  const std::string sender = senderPart(call.sender);
  const std::string request =
      std::string(kPath) + "/request/" + sender + "/" + lookupString(options, "handle_token");

  uint32_t code = 0;
  GVariant* results = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any refusal, so rejected calls show up in the record too.
    record_.calls.push_back(call.method);
    uint32_t cursorMode = 0;
    const bool cursorModeGiven = g_variant_lookup(options, "cursor_mode", "u", &cursorMode);
    if (call.method == "SelectSources") {
      record_.cursorMode = cursorModeGiven ? std::optional<uint32_t>(cursorMode) : std::nullopt;
    }
    // With offered modes 1 | 2, asking for 4 gives 4 & 3 = 0 and is refused. A call without the
    // key is not checked.
    const bool unofferedCursorMode = call.method == "SelectSources" && cursorModeGiven &&
                                     (cursorMode & script_.cursorModes) == 0;
    if (call.method == script_.rejected || unofferedCursorMode) {
      g_variant_unref(options);
      g_dbus_method_invocation_return_dbus_error(
          call.invocation, "org.freedesktop.portal.Error.InvalidArgument", "Invalid cursor mode");
      return;
    }
    if (call.method == "CreateSession") {
      code = script_.createSessionCode;
      if (code == 0) {
        const std::string handle = std::string(kPath) + "/session/" + sender + "/" +
                                   lookupString(options, "session_handle_token");
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&b, "{sv}", "session_handle", g_variant_new_string(handle.c_str()));
        results = g_variant_builder_end(&b);
      }
    } else if (call.method == "SelectSources") {
      code = script_.selectSourcesCode;
      const char* token = nullptr;
      record_.restoreToken = g_variant_lookup(options, "restore_token", "&s", &token)
                                 ? std::optional<std::string>(token)
                                 : std::nullopt;
      auto& knownTokens = script_.knownTokens;
      const auto found = record_.restoreToken ? std::find(knownTokens.begin(), knownTokens.end(),
                                                          *record_.restoreToken)
                                              : knownTokens.end();
      // The token is moved from the known ones to this session, whatever code the script sets for
      // SelectSources. A second session offering the same token no longer finds it and gets the
      // dialog.
      if (script_.tokensTakenUntilStart && found != knownTokens.end()) {
        knownTokens.erase(found);
        restoredSessions_.insert(session);
      }
    } else {
      code = script_.startCode;
      const auto& knownTokens = script_.knownTokens;
      // Erasing both tests and uses up the session's entry, so a second Start on it shows the
      // dialog. In the other mode the token of the latest SelectSources decides, whichever session
      // sent it.
      const bool known =
          script_.tokensTakenUntilStart
              ? restoredSessions_.erase(session) > 0
              : record_.restoreToken && std::find(knownTokens.begin(), knownTokens.end(),
                                                  *record_.restoreToken) != knownTokens.end();
      // The dialog appears only if Start would otherwise succeed; a scripted failure code is
      // answered without counting one.
      if (code == 0 && !known) {
        ++record_.dialogs;
        code = script_.dialogCode;
      }
      if (code == 0) {
        // Numbered by how many were given before: the first share gets "fake-token-1", the next
        // "fake-token-2".
        const std::string token = "fake-token-" + std::to_string(record_.tokensGiven.size() + 1);
        record_.tokensGiven.push_back(token);
        script_.knownTokens.push_back(token);
        GVariantBuilder stream;
        g_variant_builder_init(&stream, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&stream, "{sv}", "id", g_variant_new_string("0"));
        g_variant_builder_add(&stream, "{sv}", "source_type", g_variant_new_uint32(1));
        g_variant_builder_add(&stream, "{sv}", "position", g_variant_new("(ii)", 0, 0));
        g_variant_builder_add(&stream, "{sv}", "size", g_variant_new("(ii)", 1280, 720));
        GVariantBuilder streams;
        g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
        g_variant_builder_add(&streams, "(u@a{sv})", 42u, g_variant_builder_end(&stream));
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&b, "{sv}", "streams", g_variant_builder_end(&streams));
        g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
        results = g_variant_builder_end(&b);
      }
    }
  }
  g_variant_unref(options);
  // Failures and SelectSources leave the results unset, yet the signal's signature still needs a
  // dictionary.
  if (!results) results = emptyResults();
  // Sinking the floating reference makes it ours, so emitting the signal does not consume the
  // response and the unref below is balanced.
  GVariant* response = g_variant_ref_sink(g_variant_new("(u@a{sv})", code, results));
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    if (call.method == "Start") delay = script_.startDelay;
  }
  if (delay.count() == 0) {
    // The caller listens before it calls, so the answer may come before the reply.
    emitResponse(call.bus, call.sender, request, response);
  } else {
    // Holds its own references, because the timer fires after this handler has returned.
    struct Later {
      GDBusConnection* bus;
      std::string sender, request;
      GVariant* response;
    };
    GSource* timer = g_timeout_source_new(guint(delay.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) {
          auto* later = static_cast<Later*>(data);
          emitResponse(later->bus, later->sender, later->request, later->response);
          return G_SOURCE_REMOVE;
        },
        std::make_unique<Later>(Later{G_DBUS_CONNECTION(g_object_ref(call.bus)), call.sender,
                                      request, g_variant_ref(response)})
            .release(),
        [](gpointer data) {
          // Runs whether the timer fired or its context was destroyed first, so the references are
          // dropped once either way.
          const std::unique_ptr<Later> later(static_cast<Later*>(data));
          g_object_unref(later->bus);
          g_variant_unref(later->response);
        });
    // Handlers run in the serving thread, so this is the context its loop drives.
    g_source_attach(timer, g_main_context_get_thread_default());
    g_source_unref(timer);
  }
  g_variant_unref(response);
  // With a start delay of 200 ms this reply goes out now and the signal follows about 200 ms
  // later; without a delay the signal has already been emitted.
  g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(o)", request.c_str()));
}

}  // namespace sky::test
