#include "capture/stream_start.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace sky {
namespace {

// One start in flight. The sources' completions hold it, and it holds the
// sources, so nothing it opened is released before `done` has handed them on.
struct StartChain : std::enable_shared_from_this<StartChain> {
  StartChain(const StreamStartRequest& r, StreamStartDone d) : request(r), done(std::move(d)) {}

  void withDisplays(ScreenSource& screens, AudioSystem* audioSystem, DisplayList listed);
  void startAudio();
  void startScreen();
  void finish(std::optional<Error> error) {
    StartedStreams opened = std::move(streams);
    streams = {};
    done(std::move(opened), std::move(error));
  }

  const StreamStartRequest request;
  StreamStartDone done;
  StartedStreams streams;
};

void StartChain::withDisplays(ScreenSource& screens, AudioSystem* audioSystem, DisplayList listed) {
  if (Error* error = std::get_if<Error>(&listed)) return finish(std::move(*error));
  const auto& displays = std::get<std::vector<DisplayInfo>>(listed);
  auto display = std::find_if(displays.begin(), displays.end(),
                              [&](const DisplayInfo& d) { return d.id == request.displayID; });
  if (display == displays.end()) return finish(Error(CaptureErrc::kDisplayNotFound));

  streams.screen =
      screens.openStream(*display, request.screen, request.screenObserver, request.screenQueue);
  // A backend that cannot make one must not end the run in a crash.
  if (!streams.screen) return finish(Error(CaptureErrc::kStreamUnavailable));
  if (!request.audio || !audioSystem) return startScreen();
  streams.audio = audioSystem->open(*request.audio, request.audioObserver, request.audioQueue);
  if (!streams.audio) return finish(Error(AudioErrc::kCannotRecord));
  startAudio();
}

// The audio first: an unreachable audio server is the likely failure, and a
// source that never started costs nothing to undo.
void StartChain::startAudio() {
  streams.audio->start([self = shared_from_this()](std::optional<Error> error) {
    if (error) return self->finish(std::move(error));
    self->startScreen();
  });
}

void StartChain::startScreen() {
  streams.screen->start([self = shared_from_this()](std::optional<Error> error) {
    if (!error || !self->streams.audio) return self->finish(std::move(error));
    // A failed start leaves nothing running: the audio is stopped again.
    self->streams.audio->stop([self, error = std::move(error)](std::optional<Error>) mutable {
      self->finish(std::move(error));
    });
  });
}

}  // namespace

void startAsync(ScreenSource& screens, AudioSystem* audio, const StreamStartRequest& request,
                StreamStartDone done) {
  auto chain = std::make_shared<StartChain>(request, std::move(done));
  screens.listDisplays([&screens, audio, chain](DisplayList listed) {
    chain->withDisplays(screens, audio, std::move(listed));
  });
}

}  // namespace sky
