#pragma once
// The asynchronous start of a capture stream: find the display, configure a
// stream for it, add the outputs, start it.
//
//   startAsync(system, request, [](std::shared_ptr<ScreenStream> stream, std::optional<Error> e) {
//     if (e) ... report, the start failed ...
//   });
//
// `done` runs once, on whichever thread the platform completes on: with the
// started stream, or with the error that ended the start. A stream that
// failed to start comes with its error (when the failure came from starting
// it), is not stopped, and must not be released inside `done`, which may run
// inside the stream's own call; nothing else made here is kept.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "capture/screen_capture.h"
#include "runtime/task_queue.h"

namespace sky {

struct StreamStartRequest {
  uint32_t displayID = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t fps = 1;  // at most INT32_MAX: it becomes a 32-bit timescale
  bool enableAudio = false;
  StreamOutput& output;      // added for screen samples, and for audio when it is captured
  StreamDelegate& delegate;  // told when the stream stops on its own
  TaskQueue& screenQueue;
  TaskQueue& audioQueue;
};

using StreamStartDone = std::function<void(std::shared_ptr<ScreenStream>, std::optional<Error>)>;

void startAsync(ScreenCaptureSystem& system, const StreamStartRequest& request,
                StreamStartDone done);

// The stream settings: the size, at most fps frames a second, '420f', no
// cursor, five frames in flight; 48 kHz stereo audio when `withAudio`.
StreamConfiguration makeStreamConfiguration(int64_t width, int64_t height, int64_t fps,
                                            bool withAudio);

// The error of a display id that no shareable display has.
Error displayNotFoundError();

}  // namespace sky
