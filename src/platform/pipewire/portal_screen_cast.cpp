/*
 * Runs a screen cast over D-Bus as a fixed sequence: probe the portal's properties, then
 * CreateSession, SelectSources and Start, then fetch the PipeWire descriptor. The three steps go
 * through request(), which pairs a method call with the Response signal that carries its real
 * outcome. The session path that CreateSession yields is kept in session_ and is needed by the
 * later calls and by close(). The free functions turn the portal's dictionaries into plain structs
 * and decide from them what may be asked, without touching the bus, except for the probing ones.
 */
#include "platform/pipewire/portal_screen_cast.h"

#include <unistd.h>

#include "platform/glib/dbus_call.h"
#include "platform/glib/dbus_signal_wait.h"
#include "platform/glib/session_bus.h"
#include "platform/pipewire/gnome_display_config.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCastInterface = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr DBusTarget kScreenCast{kPortalService, kPortalPath, kScreenCastInterface};
// The portal is started by the bus where it is not running yet; the error's
// name means nothing to the host.
constexpr DBusCallOptions kPortalCall{.timeout = 10s, .startService = true, .plainMessage = true};
// Bounds the steps that show no dialog; Start gets the caller's limit instead.
constexpr auto kStepLimit = 10s;

// A bit both in the offered AvailableSourceTypes and in the types asked of SelectSources.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kResponseCancelled = 1;
// persist_mode and restore_token came with version 4 of the interface.
constexpr uint32_t kFirstVersionThatPersists = 4;

// A step that asks nobody and still has no answer: the portal is stuck.
Error unansweredStep(const char* method) {
  return Error(PipeWireErrc::kPortalFailed, std::string(": it did not answer ") + method);
}

// ":1.42" -> "1_42", as the portal names its request objects.
std::string senderPart(GDBusConnection* bus) {
  std::string name = g_dbus_connection_get_unique_name(bus);
  // Both changes are needed for the result to match the portal's object path, where neither a
  // colon nor a dot is allowed.
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// A failed lookup leaves its outputs untouched, so a missing or differently typed property keeps
// the zeros set here.
Rect rectOf(GVariant* props) {
  Rect r{};
  g_variant_lookup(props, "position", "(ii)", &r.x, &r.y);
  g_variant_lookup(props, "size", "(ii)", &r.width, &r.height);
  return r;
}

// The offer of the portal on `bus`; nullopt when the portal or its
// ScreenCast interface is not there.
std::optional<PortalScreenCastOffer> probeScreenCast(GDBusConnection* bus) {
  const GVariantPtr properties = readDBusProperties(bus, kScreenCast, kPortalCall);
  return properties ? portalScreenCastOfferOf(properties.get()) : std::nullopt;
}

}  // namespace

std::optional<PortalScreenCastOffer> portalScreenCastOfferOf(GVariant* properties) {
  // The lookups below require a dictionary, so the type is checked before any of them.
  if (!properties || !g_variant_is_of_type(properties, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  PortalScreenCastOffer offer;
  // The version is the only property that must be there. The other two stay 0 when absent, which
  // later reads as no monitor and no cursor mode offered.
  if (!g_variant_lookup(properties, "version", "u", &offer.version)) return std::nullopt;
  g_variant_lookup(properties, "AvailableSourceTypes", "u", &offer.sourceTypes);
  g_variant_lookup(properties, "AvailableCursorModes", "u", &offer.cursorModes);
  return offer;
}

std::optional<Error> portalOfferShortfall(const PortalScreenCastOffer& offer) {
  // Checked before the version, so a portal lacking both is reported as having no monitor. An
  // offer with version 5 and source types 3 passes: 3 & 1 is not 0, and 5 is at least 4.
  if ((offer.sourceTypes & kSourceMonitor) == 0) {
    return Error(CaptureErrc::kNoDesktopScreenCapture, ": the portal offers no monitor to cast");
  }
  if (offer.version < kFirstVersionThatPersists) {
    return Error(CaptureErrc::kNoDesktopScreenCapture, ": the portal (version " +
                                                           std::to_string(offer.version) +
                                                           ") cannot keep the choice between runs");
  }
  return std::nullopt;
}

// The result has two layers: an error means the mode cannot be had, while success with an empty
// optional means going on without naming a mode. With cursorModes 3, hidden (1) gives 1 and
// metadata (4) gives an error, since 3 & 4 is 0; with cursorModes 0, hidden gives the empty
// optional.
Result<std::optional<uint32_t>> portalCursorModeToAsk(const PortalScreenCastOffer& offer,
                                                      PortalCursorMode wanted) {
  const auto mode = static_cast<uint32_t>(wanted);
  if ((offer.cursorModes & mode) != 0) return std::optional<uint32_t>(mode);
  if (wanted == PortalCursorMode::kHidden) return std::optional<uint32_t>();
  return Error(CaptureErrc::kNoDesktopScreenCapture,
               wanted == PortalCursorMode::kMetadata
                   ? ": the portal does not send the pointer beside the picture"
                   : ": the portal does not draw the pointer into the picture");
}

std::optional<PortalStartResults> portalStartResults(GVariant* results) {
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  PortalStartResults out;
  const char* token = nullptr;
  // The string is borrowed from the dictionary and copied on the next line. An empty token counts
  // as none, so callers do not store it over a usable one.
  if (g_variant_lookup(results, "restore_token", "&s", &token) && token[0] != '\0') {
    out.restoreToken = token;
  }
  // Null when the key is missing or has another type. The result then carries no streams, which
  // start() reports as kNoStreamOffered.
  GVariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams) return out;
  GVariantIter it;
  g_variant_iter_init(&it, streams.get());
  guint32 node = 0;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&it, "(u@a{sv})", &node, &props)) {
    // The iterator hands out a new reference to props in each round; this releases it at the end
    // of the round, including the borrowed id, which is copied before then.
    const GVariantPtr held(props);
    PortalStream s{.node = node, .bounds = rectOf(props)};
    const char* id = nullptr;
    if (g_variant_lookup(props, "id", "&s", &id)) s.id = id;
    g_variant_lookup(props, "source_type", "u", &s.sourceType);
    out.streams.push_back(std::move(s));
  }
  return out;
}

DisplayInfo portalDisplayOf(const PortalStream& stream) {
  const Rect& b = stream.bounds;
  // For a stream without a portal id, 1920x1080 at -1280,0 gives "1920x1080+-1280+0"; a change of
  // size or position therefore changes the display id.
  const std::string key = !stream.id.empty()
                              ? stream.id
                              : std::to_string(b.width) + "x" + std::to_string(b.height) + "+" +
                                    std::to_string(b.x) + "+" + std::to_string(b.y);
  return DisplayInfo{.id = gnomeDisplayId("portal:" + key), .bounds = b, .name = "portal"};
}

std::optional<Error> portalScreenCastMissing() {
  // A connection just for this probe, released on return; no session is created.
  GDBusConnectionPtr bus = connectSessionBus();
  if (!bus) return Error(CaptureErrc::kNoDesktopScreenCapture);
  const std::optional<PortalScreenCastOffer> offer = probeScreenCast(bus.get());
  if (!offer) return Error(CaptureErrc::kNoDesktopScreenCapture);
  return portalOfferShortfall(*offer);
}

// What a request's Response signal carried. Strings looked up in results with "&s" point into it,
// so they are valid only as long as this object holds it.
struct PortalScreenCast::Response {
  std::optional<uint32_t> code;
  GVariantPtr results;
};

// The connection may be null here; start() and openPipeWireRemote() check for that and return an
// error.
PortalScreenCast::PortalScreenCast() : bus_(connectSessionBus()) {}

PortalScreenCast::~PortalScreenCast() { close(); }

std::optional<Error> PortalScreenCast::request(
    const char* method, const std::function<GVariant*(const char* token)>& args,
    std::chrono::milliseconds limit, Response& response, const Error& unanswered) {
  GDBusConnection* bus = bus_.get();
  // The serial makes each request of this object distinct. For process 4100 on connection ":1.42"
  // the first token is sky4100_1, and the request path ends in /request/1_42/sky4100_1.
  const std::string token = "sky" + std::to_string(::getpid()) + "_" + std::to_string(++serial_);
  const std::string path = std::string(kPortalPath) + "/request/" + senderPart(bus) + "/" + token;

  GVariantPtr answer;
  {
    // The subscription must exist before the call goes out, because the portal may send Response
    // before the method's reply is handled. That is why the path is worked out in advance rather
    // than taken from the reply.
    DBusSignalWait wait(bus, {kPortalService, path.c_str(), kRequestInterface, "Response"});
    std::string failure;
    if (!callDBusMethod(bus, kScreenCast, method, args(token.c_str()), "(o)", kPortalCall,
                        &failure)) {
      return Error(PipeWireErrc::kPortalFailed,
                   std::string(": it rejected ") + method + ": " + failure);
    }
    // The limit starts only after the call has returned, so a step may block for the call's own 10
    // s timeout and then for this limit as well.
    answer = wait.wait(limit);
  }
  // Silence means different things by step, a stuck portal or a person who did not choose, so the
  // caller supplies the error.
  if (!answer) return unanswered;
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(answer.get(), "(u@a{sv})", &code, &results);
  response.code = code;
  // Takes over the reference that "@a{sv}" produced above, so the results outlive the signal's own
  // value.
  response.results.reset(results);
  if (code == kResponseCancelled) return Error(PipeWireErrc::kScreenCastRefused);
  // 2 and anything else: the portal ended the request on its own.
  if (code != 0) {
    return Error(PipeWireErrc::kPortalFailed,
                 std::string(": it answered ") + std::to_string(code) + " to " + method);
  }
  return std::nullopt;
}

Result<PortalStartResults> PortalScreenCast::start(const std::optional<std::string>& restoreToken,
                                                   std::chrono::milliseconds startLimit,
                                                   PortalCursorMode cursor) {
  if (!bus_) return Error(PipeWireErrc::kScreenCastUnavailable, ": no session bus");
  // One object makes one session. session_ also stays set when SelectSources or Start fails, so
  // another attempt needs a new PortalScreenCast.
  if (!session_.empty()) return Error(PipeWireErrc::kAlreadyRunning);
  const std::optional<PortalScreenCastOffer> offer = probeScreenCast(bus_.get());
  if (!offer) return Error(CaptureErrc::kNoDesktopScreenCapture);
  if (auto shortfall = portalOfferShortfall(*offer)) return *shortfall;
  auto cursorMode = portalCursorModeToAsk(*offer, cursor);
  if (!cursorMode) return cursorMode.error();
  // Empty means that the cursor_mode key is left out of SelectSources.
  const std::optional<uint32_t> askedCursorMode = cursorMode.value();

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
  // Copies the handle out of the response. From here on the destructor closes the session, even
  // when a later step fails.
  session_ = handle;

  Response selected;
  if (auto e = request(
          "SelectSources",
          [&](const char* token) {
            GVariantBuilder o;
            g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token));
            g_variant_builder_add(&o, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
            // A single monitor is expected back; restorePortalSession takes the first stream and
            // ignores others.
            g_variant_builder_add(&o, "{sv}", "multiple", g_variant_new_boolean(FALSE));
            if (askedCursorMode) {
              g_variant_builder_add(&o, "{sv}", "cursor_mode",
                                    g_variant_new_uint32(*askedCursorMode));
            }
            // portalOfferShortfall has already turned down versions below 4, which do not know
            // this key or restore_token.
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
  // Success guarantees at least one stream, and callers use streams.front() without checking.
  if (!results || results->streams.empty()) return Error(PipeWireErrc::kNoStreamOffered);
  return std::move(*results);
}

Result<int> PortalScreenCast::openPipeWireRemote() {
  if (!bus_ || session_.empty()) return Error(PipeWireErrc::kCannotConnect, ": no portal session");
  GObjectPtr<GUnixFDList> fds;
  std::string failure;
  // A null builder for "a{sv}" makes an empty options dictionary.
  const GVariantPtr reply = callDBusMethodWithFds(
      bus_.get(), kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session_.c_str(), nullptr), "(h)", fds, kPortalCall, &failure);
  int fd = -1;
  if (reply && fds) {
    // The "h" in the reply is an index into the descriptor list that came with the message, not a
    // descriptor itself.
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    GError* raw = nullptr;
    fd = g_unix_fd_list_get(fds.get(), index, &raw);  // a duplicate of ours
    if (const GErrorPtr taken{raw}) failure = dbusErrorMessage(*taken, true);
  }
  // Still -1 when the call failed, when no descriptor list came, or when the index could not be
  // resolved; failure holds text only where an error was reported.
  if (fd < 0) {
    return Error(PipeWireErrc::kCannotConnect,
                 failure.empty() ? std::string(": the portal gave no descriptor") : ": " + failure);
  }
  return fd;
}

// The order matters: Close needs the connection, and the flush pushes out queued messages before
// the connection is released. Without a session only the flush and release happen, and a second
// call does nothing.
void PortalScreenCast::close() {
  if (bus_ && !session_.empty()) {
    // The call goes to the session's own object path, and its 1 s timeout keeps a stuck portal
    // from holding up the destructor for long. The outcome is ignored, as the session is given up
    // either way.
    callDBusMethod(bus_.get(), {kPortalService, session_.c_str(), kSessionInterface}, "Close",
                   nullptr, nullptr, {.timeout = 1s, .startService = true});
  }
  session_.clear();
  if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  bus_.reset();
}

}  // namespace sky
