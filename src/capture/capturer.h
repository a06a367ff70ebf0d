#pragma once
// The capture session of one `capture` run: starts the display's stream (and
// the system audio), keeps the newest complete frame, offers it to the host
// with frame-ready notices and encodes it when the host answers, and ends the
// run on a stop or when a source ends on its own.
//
//   Capturer capturer(deps, 1, 1280, 720, 30, 2'000'000, false);  // exit 4 without an encoder
//   capturer.start();                                  // READY or ERR ... later
//   queue.post([&] { capturer.encodeNow(); });         // the host's commands, on `queue`
//
// Threads. The pacing state (latest .. lastEncode), the sources and every
// call into the encoder belong to the capture queue (`queue`): frames, the
// screen stream's end, idle ticks and host commands all run there, and check
// it. Audio buffers arrive on the audio source's thread and go into
// `audioBacklog`, which writes them from `audioQueue`; the audio source's end
// runs on `audioQueue`. Neither touches another field. The start task and the stop task run on the
// executor and reach `queue` only by posting. `idleTimer` is set by start() before any host command
// can exist.
//
// Lifetime: one per run, never destroyed in the product; tests destroy it only
// once its queues and executor have stopped running its tasks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/audio_backlog.h"
#include "capture/audio_source.h"
#include "capture/screen_source.h"
#include "capture/stream_start.h"
#include "channel/control_input_loop.h"
#include "channel/framed_output.h"
#include "encode/encoder.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/process_exit.h"
#include "runtime/task_queue.h"

namespace sky {

struct CapturerDeps {
  ScreenSource& screens;
  AudioSystem* audio;  // null: this platform records no system audio
  EncoderDeps encoder;
  TaskQueue& queue;       // serial: the capture queue
  TaskQueue& audioQueue;  // serial: audio buffers and the audio source's end
  const Clock& clock;     // the pacing times
  Executor& tasks;        // the start and stop tasks, the bounded exit
  FramedOutput& output;
  ExitFn exit;
  // Asked when a start fails with an error that says nothing of the
  // permission, on the thread that reports it: may this process record the
  // screen? Empty: it may.
  std::function<bool()> mayRecordScreen;
  // Asked on the thread that reports a start, failed or not: is the process
  // short of descriptors, or of address space, against `descriptors` and
  // `bytes` more of them? Empty: never.
  std::function<std::optional<Shortage>(size_t bytes, int descriptors)> shortageNow;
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

class Capturer final : public ScreenStreamObserver, public AudioObserver, public CommandTarget {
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

  // On `queue`.
  void onFrame(ScreenFrame frame) override;
  // The stream ended on its own: "ERR stopped ..." and exit code 3. On `queue`.
  void onStreamStopped(const Error& error) override;
  // On the audio source's thread; queues the buffer and returns.
  void onAudio(const AudioBuffer& buffer) override;
  // The audio ended on its own: as a stream that ends. On `audioQueue`.
  void onAudioStopped(const Error& error) override;

  // On `queue`.
  PacingSnapshot pacing() const;

 private:
  void idleTick();
  void sendNotice() REQUIRES(queue_);
  void emitAudio(const AudioBuffer& buffer);
  void onStarted(StartedStreams started);
  void onStartFailed(const Error& error, StartedStreams opened);
  // The start task's body; a start that runs out of memory or threads throws.
  void startStreams();
  void endWithError(const Error& error);

  CapturerDeps deps_;

  // Fields in the order the session defines them. The encoder is made last
  // (see the constructor), so it is optional only until then.
  const uint32_t displayID_;
  const int64_t width_;
  const int64_t height_;
  const int64_t fps_;
  std::optional<Encoder> encoder_ GUARDED_BY(queue_);
  TaskQueue& queue_;
  TaskQueue& audioQueue_;
  const bool enableAudio_;
  // Audio not yet written, at most half a second of it: a host that reads
  // slowly gets fresh audio late rather than stale audio without end. Before
  // the sources, so that it outlives a source's last delivery.
  AudioBacklog audioBacklog_;
  // The running sources, stored together once both have started.
  StartedStreams stream_ GUARDED_BY(queue_);
  PixelBufferRef latest_ GUARDED_BY(queue_);
  bool hasNew_ GUARDED_BY(queue_) = false;
  bool waiting_ GUARDED_BY(queue_) = false;
  uint64_t waitingSince_ GUARDED_BY(queue_) = 0;
  uint64_t lastEncode_ GUARDED_BY(queue_) = 0;
  // Where the frames taken in since the last submitted encode changed: what
  // the next encode tells the encoder. Whole until the first encode.
  ChangedArea changedSinceEncode_ GUARDED_BY(queue_) = ChangedArea::whole();
  // Written once by start(), before any host command exists; read by stop().
  std::unique_ptr<RepeatingTimer> idleTimer_;

  // Sources taken by stop() or opened by a start that failed, kept so that
  // none is destroyed from inside one of its own completions. `queue` only.
  std::vector<StartedStreams> endedStreams_ GUARDED_BY(queue_);
};

}  // namespace sky
