#pragma once
// What the capture session needs of the platform's screen capture: our own
// layer in place of the platform's.
//
//   system.getShareableContent(false, true, [&](auto content, auto error) { ... });
//   auto stream = system.makeStream(ContentFilter{display}, config, delegate);
//   if (auto e = stream->addStreamOutput(output, StreamOutputType::kScreen, queue)) ...
//   stream->startCapture([&](std::optional<Error> e) { ... });
//
// Completion handlers run once, on any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encode/media.h"
#include "runtime/task_queue.h"

namespace sky {

// A platform error; `localizedDescription` is what the host is shown.
struct Error {
  std::string domain;
  int64_t code = 0;
  std::string localizedDescription;
};

struct ShareableDisplay {
  uint32_t displayID = 0;
  // Where it is and what it is called; read by the `displays` job, never by the
  // capture session.
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string name;
};

struct ShareableContent {
  std::vector<ShareableDisplay> displays;  // in the platform's order
};

// One display, no window excluded.
struct ContentFilter {
  ShareableDisplay display;
};

struct StreamConfiguration {
  int64_t width = 0;
  int64_t height = 0;
  MediaTime minimumFrameInterval = kInvalidTime;
  uint32_t pixelFormat = 0;
  bool showsCursor = true;
  int64_t queueDepth = 3;
  // Set only where the system supports audio capture.
  bool capturesAudio = false;
  int64_t sampleRate = 0;
  int64_t channelCount = 0;
};

// Raw values: 0 screen, 1 audio; a platform may deliver others, which are ignored.
enum class StreamOutputType : int { kScreen = 0, kAudio = 1 };

class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  // Runs on the queue the output was added with, for samples of that type.
  virtual void onSampleBuffer(int outputType, const SampleBuffer& sample) = 0;
};

class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  // The stream stopped on its own; runs on a thread of the platform's choosing.
  virtual void onStreamStopped(const Error& error) = 0;
};

// The session never releases a stream from inside one of its completions, so
// a backend may complete from within its own calls and threads.
class ScreenStream {
 public:
  virtual ~ScreenStream() = default;
  // `output` and `queue` outlive the stream. An error ends the start.
  virtual std::optional<Error> addStreamOutput(StreamOutput& output, StreamOutputType type,
                                               TaskQueue& queue) = 0;
  // No error: samples begin to flow.
  virtual void startCapture(std::function<void(std::optional<Error>)> done) = 0;
  virtual void stopCapture(std::function<void(std::optional<Error>)> done) = 0;
};

class ScreenCaptureSystem {
 public:
  virtual ~ScreenCaptureSystem() = default;
  virtual void getShareableContent(
      bool excludingDesktopWindows, bool onScreenWindowsOnly,
      std::function<void(std::optional<ShareableContent>, std::optional<Error>)> done) = 0;
  // Whether streams can capture system audio here.
  virtual bool supportsAudioCapture() const = 0;
  // `delegate` outlives the stream.
  virtual std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter,
                                                   const StreamConfiguration& configuration,
                                                   StreamDelegate& delegate) = 0;
};

}  // namespace sky
