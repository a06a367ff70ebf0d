#pragma once
// The asynchronous start of a capture run's sources: find the display, open
// its screen stream (and the system audio), start the audio, then the screen.
//
//   startAsync(screens, audio, request, [](StartedStreams started, std::optional<Error> e) {
//     if (e) ... report; keep `started` until the end of the run ...
//   });
//
// `done` runs once, on whichever thread the platform completes on: with both
// sources started, or with the error that ended the start. Whatever was
// opened comes back either way and must not be released inside `done`, which
// may run inside a source's own call. A source that failed to start is not
// stopped; the audio is stopped again when the screen fails after it started,
// and `done` then runs once that stop has completed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "capture/audio_source.h"
#include "capture/screen_source.h"
#include "runtime/task_queue.h"

namespace sky {

struct StreamStartRequest {
  uint32_t displayID = 0;
  StreamConfig screen;
  std::optional<AudioConfig> audio;  // none: no audio
  ScreenStreamObserver& screenObserver;
  AudioObserver& audioObserver;
  TaskQueue& screenQueue;
  TaskQueue& audioQueue;
};

// What a start opened; either may be null.
struct StartedStreams {
  std::shared_ptr<ScreenStream> screen;
  std::shared_ptr<AudioSource> audio;
};

using StreamStartDone = std::function<void(StartedStreams, std::optional<Error>)>;

// `screens`, `audio` and what the request refers to outlive the start. Audio
// is opened when the request has an audio configuration and `audio` is not null.
void startAsync(ScreenSource& screens, AudioSystem* audio, const StreamStartRequest& request,
                StreamStartDone done);

}  // namespace sky
