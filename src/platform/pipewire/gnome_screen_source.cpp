/*
 * Shows a GNOME session's monitors as a screen source and opens streams of them. Listing asks
 * mutter's DisplayConfig over the session bus. Opening hands a callback to the reopening stream,
 * and that callback makes a new screen-cast session and a PipeWire stream on the session's node
 * each time it runs. The two are owned as a pair, because the node belongs to the session.
 * Reachability and the monitor layout are separate queries with shorter time limits.
 */
#include "platform/pipewire/gnome_screen_source.h"

#include <optional>
#include <string>

#include "platform/glib/dbus_call.h"
#include "platform/glib/session_bus.h"
#include "platform/pipewire/gnome_display_config.h"
#include "platform/pipewire/gnome_screen_cast_session.h"
#include "platform/pipewire/pipewire_screen_stream.h"
#include "platform/pipewire/reopening_screen_stream.h"
#include "runtime/background_executor.h"

namespace sky {
namespace {

// One screen-cast session and the stream of its one monitor. mutter ends both
// when the monitor is reconfigured; the source wraps them to open the next.
class GnomeScreenStream final : public ScreenStream {
 public:
  // Takes over both halves; the session has to live as long as the stream that reads its node.
  GnomeScreenStream(std::unique_ptr<GnomeScreenCastSession> session,
                    std::unique_ptr<ScreenStream> pipewire)
      : session_(std::move(session)), pipewire_(std::move(pipewire)) {}

  // The PipeWire stream goes before the session that gave its node.
  ~GnomeScreenStream() override { pipewire_.reset(); }

 private:
  std::unique_ptr<GnomeScreenCastSession> session_;
  std::unique_ptr<ScreenStream> pipewire_;
};

// Runs once for each stream the reopening wrapper asks for. If the PipeWire part fails, the
// session is still held by the local result, so returning the error destroys it and so stops the
// recording in mutter.
Result<std::unique_ptr<ScreenStream>> openGnomeScreenStream(const DisplayInfo& display,
                                                            const StreamConfig& config,
                                                            ScreenStreamObserver& observer,
                                                            TaskQueue& queue) {
  auto session = GnomeScreenCastSession::open(display.id, GnomeCursorMode::kHidden);
  if (!session) return session.error();
  auto& opened = session.value();
  // -1 selects the session's default PipeWire server, which is where mutter publishes the node.
  auto pipewire = openPipeWireScreenStream(-1, opened->node(), config, observer, queue);
  if (!pipewire) return pipewire.error();
  return std::unique_ptr<ScreenStream>(
      std::make_unique<GnomeScreenStream>(std::move(opened), std::move(pipewire).value()));
}

class GnomeScreenSource final : public ScreenSource {
 public:
  DisplayList listDisplays() override {
    GDBusConnectionPtr bus = connectSessionBus();
    if (!bus) return Error(PipeWireErrc::kDisplaysUnavailable, ": no session bus");
    std::string failure;
    GVariantPtr state = gnomeDisplayState(bus.get(), failure);
    if (!state) return Error(PipeWireErrc::kDisplaysUnavailable, failure);
    return gnomeDisplaysFromState(state.get());
  }

  // The callback copies `display` and `config` because it can run again after this call has
  // returned. It holds `queue` by reference, so the queue has to outlive the stream. `each` is the
  // observer the wrapper passes for one inner stream, not the caller's `observer`.
  Result<std::unique_ptr<ScreenStream>> open(const DisplayInfo& display, const StreamConfig& config,
                                             ScreenStreamObserver& observer,
                                             TaskQueue& queue) override {
    return openReopeningScreenStream({.open =
                                          [display, config, &queue](ScreenStreamObserver& each) {
                                            return openGnomeScreenStream(display, config, each,
                                                                         queue);
                                          },
                                      .monitorLayout = currentGnomeMonitorLayout},
                                     observer, queue, BackgroundExecutor::shared());
  }
};

class GnomeScreenAccess final : public ScreenAccess {
 public:
  bool preflight() override { return gnomeScreenCastReachable(); }
  bool request() override { return gnomeScreenCastReachable(); }
};

}  // namespace

// Asks the bus itself who owns the name, so the question does not start mutter's service. `owned`
// stays FALSE when the call fails or takes longer than two seconds, so a silent bus counts as
// unreachable.
bool gnomeScreenCastReachable() {
  GDBusConnectionPtr bus = connectSessionBus();
  if (!bus) return false;
  const GVariantPtr reply = callDBusMethod(
      bus.get(), {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
      "NameHasOwner", g_variant_new("(s)", kGnomeScreenCastService), "(b)",
      {.timeout = std::chrono::seconds(2)});
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

std::optional<std::string> currentGnomeMonitorLayout() {
  GDBusConnectionPtr bus = connectSessionBus();
  if (!bus) return std::nullopt;
  std::string failure;
  // Two seconds in place of the default five. The failure text is dropped: the caller sees just a
  // missing value.
  GVariantPtr state = gnomeDisplayState(bus.get(), failure, std::chrono::seconds(2));
  return state ? gnomeMonitorLayout(state.get()) : std::nullopt;
}

std::unique_ptr<ScreenSource> makeGnomeScreenSource() {
  return std::make_unique<GnomeScreenSource>();
}

std::unique_ptr<ScreenAccess> makeGnomeScreenAccess() {
  return std::make_unique<GnomeScreenAccess>();
}

}  // namespace sky
