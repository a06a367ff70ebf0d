#pragma once
// What the capture session needs of the screen: the displays, and a stream of
// complete NV12 frames of one of them.
//
//   Result<std::vector<DisplayInfo>> displays = source.listDisplays();
//   auto opened = source.open(display, {.size = {1280, 720}, .fps = 30, .poolDepth = 4},
//                             observer, captureQueue);
//   if (!opened) return opened.error();       // no stream: why not
//   std::unique_ptr<ScreenStream> stream = std::move(opened).value();   // frames flow
//   stream.reset();                           // stopped
//
// Both calls block until they have their answer, bounded by the backend (a
// compositor's round trips, the link of a PipeWire stream, a portal that
// restores its session); the capture session makes them on its start task.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/changed_area.h"
#include "base/error.h"
#include "base/geometry.h"
#include "base/pixel_buffer.h"
#include "base/result.h"
#include "runtime/task_queue.h"

namespace sky {

struct DisplayInfo {
  uint32_t id = 0;
  Rect bounds;  // where it is on the desktop; read by the `displays` job
  std::string name;
  bool operator==(const DisplayInfo&) const = default;
};

// The displays in the platform's order, or why they cannot be listed.
using DisplayList = Result<std::vector<DisplayInfo>>;

struct StreamConfig {
  Size size;              // every frame has this size; the display is letterboxed into it
  int32_t fps = 1;        // at most this many frames a second
  int32_t poolDepth = 4;  // frames in flight: delivered and not yet released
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

// A running stream: frames flow from its opening until it ends on its own or
// is destroyed.
class ScreenStream {
 public:
  // Stops the stream. Once it returns the stream posts nothing more to the
  // queue (what it posted before may still run there, which is why the
  // observer outlives it). It waits for the backend's teardown (a thread
  // joined, a PipeWire stream and its screen-cast session closed) and may run
  // on any thread but the stream's own, the queue included; the capture
  // session runs it on its stop task.
  virtual ~ScreenStream() = default;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  virtual DisplayList listDisplays() = 0;
  // A running stream of `display`, or why there is none. `observer` and
  // `queue` outlive the stream. Never a null stream.
  virtual Result<std::unique_ptr<ScreenStream>> open(const DisplayInfo& display,
                                                     const StreamConfig& config,
                                                     ScreenStreamObserver& observer,
                                                     TaskQueue& queue) = 0;
};

}  // namespace sky
