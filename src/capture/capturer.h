#pragma once
// The capture session of one `capture` run: starts the display's stream,
// keeps the newest complete frame, offers it to the host with frame-ready
// notices and encodes it when the host answers, and ends the run on a stop or
// a stream error.
//
//   Capturer capturer(deps, 1, 1280, 720, 30, 2'000'000, false);  // exit 4 without an encoder
//   capturer.start();                                  // READY or ERR ... later
//   queue.post([&] { capturer.encodeNow(); });         // the host's commands, on `queue`
//
// Threads. The pacing state (latest .. lastEncode), `stream` and every call
// into the encoder belong to the capture queue (`queue`): screen samples, idle
// ticks and host commands all run there. Audio samples run on `audioQueue`
// and touch no field. The start task and the stop task run on the async
// executor and reach `queue` only by posting. `idleTimer` is set by start()
// before any host command can exist. The stream-stopped callback runs on a
// thread of the platform's and touches no field.
//
// Lifetime: one per run, never destroyed in the product; tests destroy it only
// once its queues and executor have stopped running its tasks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/async_executor.h"
#include "capture/screen_capture.h"
#include "channel/control_input_loop.h"
#include "channel/framed_output.h"
#include "encode/encoder.h"
#include "runtime/clock.h"
#include "runtime/process_exit.h"
#include "runtime/task_queue.h"

namespace sky {

struct CapturerDeps {
  ScreenCaptureSystem& system;
  EncoderDeps encoder;
  TaskQueue& queue;       // serial: the capture queue
  TaskQueue& audioQueue;  // serial: audio samples
  const Clock& clock;     // the pacing times
  AsyncExecutor& tasks;   // the start and stop tasks, the bounded exit
  FramedOutput& output;
  ExitFn exit;
  // Asked when a start fails, on the thread that reports it: may this process
  // record the screen? Empty: it may.
  std::function<bool()> mayRecordScreen;
};

// What the pacing state holds, for tests and diagnostics.
struct PacingSnapshot {
  bool hasLatest = false;
  bool hasNew = false;
  bool waiting = false;
  uint64_t waitingSince = 0;
  uint64_t lastEncode = 0;
  bool forceKey = false;
  bool operator==(const PacingSnapshot&) const = default;
};

class Capturer final : public StreamOutput, public StreamDelegate, public CommandTarget {
 public:
  // `width`, `height` and `fps` at most INT32_MAX (the encoder and the frame
  // interval take 32-bit values); the capture arguments are bounded so.
  Capturer(CapturerDeps deps, uint32_t displayID, int64_t width, int64_t height, int64_t fps,
           int64_t bitrate, bool enableAudio);
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;

  // Launches the start task and starts the idle timer; returns at once. Once.
  void start();

  // The host's commands; on `queue`.
  void encodeNow() override;
  void skip() override;
  void requestKey() override;
  void setBitrate(int64_t bitsPerSecond) override;
  void stop() override;

  // Screen samples on `queue`, audio samples on `audioQueue`.
  void onSampleBuffer(int outputType, const SampleBuffer& sample) override;
  // The stream stopped on its own: "ERR stopped ..." and exit code 3.
  void onStreamStopped(const Error& error) override;

  // On `queue`.
  PacingSnapshot pacing() const;

 private:
  void idleTick();
  void sendNotice();
  void emitAudio(const SampleBuffer& sample);
  void onStarted(std::shared_ptr<ScreenStream> stream);
  void onStartFailed(const Error& error, std::shared_ptr<ScreenStream> failedStream);

  CapturerDeps deps_;

  // Fields in the order the session defines them. The encoder is made last
  // (see the constructor), so it is optional only until then.
  const uint32_t displayID_;
  const int64_t width_;
  const int64_t height_;
  const int64_t fps_;
  std::optional<Encoder> encoder_;
  TaskQueue& queue_;
  TaskQueue& audioQueue_;
  const bool enableAudio_;
  std::shared_ptr<ScreenStream> stream_;
  PixelBufferRef latest_;
  bool hasNew_ = false;
  bool waiting_ = false;
  uint64_t waitingSince_ = 0;
  uint64_t lastEncode_ = 0;
  std::unique_ptr<RepeatingTimer> idleTimer_;

  // Streams taken by stop() or that failed to start, kept so that none is
  // destroyed from inside one of its own completions. `queue` only.
  std::vector<std::shared_ptr<ScreenStream>> endedStreams_;
};

}  // namespace sky
