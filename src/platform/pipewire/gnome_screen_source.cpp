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
  GnomeScreenStream(const DisplayInfo& display, const StreamConfig& config,
                    ScreenStreamObserver& observer, TaskQueue& queue)
      : display_(display), config_(config), observer_(observer), queue_(queue) {}

  ~GnomeScreenStream() override { tearDown(); }

  void start(std::function<void(std::optional<Error>)> done) override {
    if (session_) return done(Error(PipeWireErrc::kAlreadyRunning));
    auto opened = GnomeScreenCastSession::open(display_.id, GnomeCursorMode::kHidden);
    if (auto* error = std::get_if<Error>(&opened)) return done(std::move(*error));
    session_ = std::move(std::get<std::unique_ptr<GnomeScreenCastSession>>(opened));
    pipewire_ = makePipeWireScreenStream(-1, session_->node(), config_, observer_, queue_);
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
  void tearDown();

  const DisplayInfo display_;
  const StreamConfig config_;
  ScreenStreamObserver& observer_;
  TaskQueue& queue_;
  std::unique_ptr<GnomeScreenCastSession> session_;
  std::unique_ptr<ScreenStream> pipewire_;  // reset before session_
};

void GnomeScreenStream::tearDown() {
  pipewire_.reset();
  session_.reset();
}

class GnomeScreenSource final : public ScreenSource {
 public:
  void listDisplays(std::function<void(DisplayList)> done) override {
    GDBusConnectionPtr bus = connectSessionBus();
    if (!bus) return done(Error(PipeWireErrc::kDisplaysUnavailable, ": no session bus"));
    std::string failure;
    GVariantPtr state = gnomeDisplayState(bus.get(), failure);
    if (!state) return done(Error(PipeWireErrc::kDisplaysUnavailable, failure));
    done(gnomeDisplaysFromState(state.get()));
  }

  std::unique_ptr<ScreenStream> openStream(const DisplayInfo& display, const StreamConfig& config,
                                           ScreenStreamObserver& observer,
                                           TaskQueue& queue) override {
    return makeReopeningScreenStream({.open =
                                          [display, config, &queue](ScreenStreamObserver& each) {
                                            return std::make_unique<GnomeScreenStream>(
                                                display, config, each, queue);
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
