#pragma once
// What the capture session needs of the screen: the displays, and a stream of
// complete NV12 frames of one of them.
//
//   source.listDisplays([&](DisplayList displays) { ... });
//   auto stream = source.openStream(display, {.size = {1280, 720}, .fps = 30, .poolDepth = 5},
//                                   observer, captureQueue);
//   stream->start([&](std::optional<Error> e) { ... });   // no error: frames begin to flow
//
// Completions run once, on any thread (possibly inside the call). The session
// never releases a stream from inside one of its completions, so a backend may
// complete from within its own calls and threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/changed_area.h"
#include "base/error.h"
#include "base/geometry.h"
#include "base/pixel_buffer.h"
#include "runtime/task_queue.h"

namespace sky {

struct DisplayInfo {
  uint32_t id = 0;
  Rect bounds;  // where it is on the desktop; read by the `displays` job
  std::string name;
  bool operator==(const DisplayInfo&) const = default;
};

// The displays in the platform's order, or why they cannot be listed.
using DisplayList = std::variant<std::vector<DisplayInfo>, Error>;

struct StreamConfig {
  Size size;              // every frame has this size; the display is letterboxed into it
  int32_t fps = 1;        // at most this many frames a second
  int32_t poolDepth = 5;  // frames in flight: delivered and not yet released
};

// A complete frame: the picture changed (or the stream just began).
struct ScreenFrame {
  PixelBufferRef buffer;  // never null; from the stream's pool
  uint64_t timeNs = 0;    // CLOCK_MONOTONIC when it was taken
  // Where, in frame pixels, it may differ from the frame this stream
  // delivered before it; whole for the first frame and whenever the stream
  // cannot tell.
  ChangedArea changed = ChangedArea::whole();
};

class ScreenStreamObserver {
 public:
  virtual ~ScreenStreamObserver() = default;
  // Both run on the queue the stream was opened with. After onStreamStopped
  // nothing more arrives.
  virtual void onFrame(ScreenFrame frame) = 0;
  // The stream ended on its own (connection lost, display gone).
  virtual void onStreamStopped(const Error& error) = 0;
};

class ScreenStream {
 public:
  // Stops delivery if still running.
  virtual ~ScreenStream() = default;
  virtual void start(std::function<void(std::optional<Error>)> done) = 0;
  // Whatever it reports, delivery has ended when `done` runs.
  virtual void stop(std::function<void(std::optional<Error>)> done) = 0;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  virtual void listDisplays(std::function<void(DisplayList)> done) = 0;
  // `observer` and `queue` outlive the stream. Null when no stream can be made
  // for the display at all.
  virtual std::unique_ptr<ScreenStream> openStream(const DisplayInfo& display,
                                                   const StreamConfig& config,
                                                   ScreenStreamObserver& observer,
                                                   TaskQueue& queue) = 0;
};

}  // namespace sky
