#pragma once
// The capture session of one `capture` run: starts the display's stream (and
// the system audio), keeps the newest complete frame, offers it to the host
// with frame-ready notices and encodes it when the host answers, and ends the
// run on a stop or when a source ends on its own.
//
//   Capturer capturer(deps, {.displayID = 1, .width = 1280, .height = 720, .fps = 30,
//                            .bitrate = 2'000'000});   // exit 4 without an encoder
//   capturer.start();                                  // READY or ERR ... later
//   queue.post([&] { capturer.encodeNow(); });         // the host's commands, on `queue`
//
// Threads. The pacing state (latest .. lastEncode), the streams and every
// call into the encoder belong to the capture queue (`queue`): frames, the
// screen stream's end, idle ticks and host commands all run there, and check
// it. Audio buffers arrive on the audio stream's thread and go into
// `audioBacklog`, which writes them from `audioQueue`; the audio stream's end
// runs on `audioQueue`. Neither touches another field. The start task (which
// opens the streams, hands them to `queue` and writes READY) and the stop task
// (which destroys them) run on the executor and reach `queue` only by posting.
// `idleTimer` is set by start() before any host command can exist.
//
// Lifetime: one per run, never destroyed in the product; tests destroy it only
// once its queues and executor have stopped running its tasks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "capture/audio_backlog.h"
#include "capture/audio_source.h"
#include "capture/capture_settings.h"
#include "capture/screen_source.h"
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
  AudioSource* audio;  // null: this platform records no system audio
  EncoderDeps encoder;
  TaskQueue& queue;       // serial: the capture queue
  TaskQueue& audioQueue;  // serial: audio buffers and the audio stream's end
  const Clock& clock;     // the pacing times
  Executor& tasks;        // the start and stop tasks, the bounded exit
  FramedOutput& output;
  ExitFn exit;
  // Asked when a start fails with an error that says nothing of the
  // permission, on the start task: may this process record the screen?
  // Empty: it may.
  std::function<bool()> mayRecordScreen;
  // Asked on the start task, whether the start failed or not: is the process
  // short of descriptors, or of address space, against `descriptors` and
  // `bytes` more of them? Empty: never.
  std::function<std::optional<Shortage>(size_t bytes, int descriptors)> shortageNow;
};

// What the pacing state holds, for tests and diagnostics.
// The streams of a run, once both are running. Destroyed screen first.
struct RunningStreams {
  std::unique_ptr<AudioStream> audio;  // null without audio
  std::unique_ptr<ScreenStream> screen;
};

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
  Capturer(CapturerDeps deps, const CaptureSettings& settings);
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
  // On the audio stream's thread; queues the buffer and returns.
  void onAudio(const AudioBuffer& buffer) override;
  // The audio ended on its own: as a stream that ends. On `audioQueue`.
  void onAudioStopped(const Error& error) override;

  // On `queue`.
  PacingSnapshot pacing() const;

 private:
  void idleTick();
  void sendNotice() REQUIRES(queue_);
  void emitAudio(const AudioBuffer& buffer);
  // The start task's body: the running streams, or why not. A start that
  // runs out of memory or threads throws; what it opened is destroyed then.
  Result<RunningStreams> openStreams();
  void onStarted(RunningStreams running);
  void onStartFailed(const Error& error);
  void endWithError(const Error& error);

  CapturerDeps deps_;

  // Fields in the order the session defines them. The encoder is made last
  // (see the constructor), so it is optional only until then.
  const CaptureSettings settings_;
  std::optional<Encoder> encoder_ GUARDED_BY(queue_);
  TaskQueue& queue_;
  TaskQueue& audioQueue_;
  // Audio not yet written, at most half a second of it: a host that reads
  // slowly gets fresh audio late rather than stale audio without end. Before
  // the streams, so that it outlives a stream's last delivery.
  AudioBacklog audioBacklog_;
  // The running streams, handed over by the start task; taken by stop().
  RunningStreams streams_ GUARDED_BY(queue_);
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
};

}  // namespace sky
