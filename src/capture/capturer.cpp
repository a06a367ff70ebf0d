#include "capture/capturer.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "audio/audio_payload.h"
#include "channel/run_outcome.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleFirstTick = 200ms;
constexpr auto kIdlePeriod = 100ms;
constexpr uint64_t kNoticeTimeoutNs = 500'000'000;  // strictly more than this re-sends
constexpr uint64_t kRefreshOfferNs = 200'000'000;   // this much or more offers again
constexpr auto kStopBound = 1s;
constexpr auto kAudioBacklogBound = 500ms;
// Frames a stream may have in flight: `latest`, the one being encoded, the
// one queued behind it in the encoder session, and the one being grabbed.
// A grab that finds none free is deferred until one is released; each frame
// more is a 1080p NV12 picture (3 MiB) resident for the whole run.
constexpr int32_t kPoolDepth = 4;
// What a start that failed would have needed beyond what it had: if the
// process cannot have this much more, the failure was the shortage's,
// whatever the source made of it (libpulse says "Protocol error" for a pool
// it could not map, xcb only that it could not connect). The audio alone maps
// two pools of 64 MiB; a start opens about a dozen descriptors.
constexpr size_t kStartBytes = size_t{128} << 20;
constexpr int kStartDescriptors = 16;
// What a started run still takes once frames flow, a byte count per pixel of
// the picture: x264 makes its pictures only as it encodes (about 16 bytes a
// pixel more, measured at 3840x2160), and can crash when one of those
// allocations fails. Twice that must be free before READY.
constexpr size_t kRunningBytesPerPixel = 32;

}  // namespace

Capturer::Capturer(CapturerDeps deps, uint32_t displayID, int64_t width, int64_t height,
                   int64_t fps, int64_t bitrate, bool enableAudio)
    : deps_(std::move(deps)),
      displayID_(displayID),
      width_(width),
      height_(height),
      fps_(fps),
      queue_(deps_.queue),
      audioQueue_(deps_.audioQueue),
      enableAudio_(enableAudio),
      audioBacklog_(audioQueue_, deps_.clock, kAudioBacklogBound,
                    [this](const AudioBuffer& buffer) { emitAudio(buffer); }) {
  // The queues exist and every other field is set before the encoder makes its
  // session, which may end the process (exit code 4) before start().
  encoder_.emplace(deps_.encoder, queue_, static_cast<int32_t>(width), static_cast<int32_t>(height),
                   static_cast<int32_t>(fps), bitrate);
}

void Capturer::start() {
  // Set before start() returns, so before any host command (and stop()) exists,
  // and before the start task: a timer that cannot be had (it may throw) is
  // then the only failure the caller reports. Its ticks find nothing to offer
  // until the streams are there. The timer is cancelled when the Capturer
  // goes, so its handler never outlives it.
  idleTimer_ = queue_.startRepeating(kIdleFirstTick, kIdlePeriod, [this] { idleTick(); });
  // The start task holds the Capturer, which outlives every task of the run.
  deps_.tasks.post([this] {
    try {
      startStreams();
    } catch (const std::exception& e) {
      // Nothing is thrown to the host: a start that could not have the memory
      // or a thread it needed says so.
      onStartFailed(startErrorOf(e), {});
    }
  });
}

void Capturer::startStreams() {
  std::optional<AudioConfig> audio;
  if (enableAudio_ && deps_.audio) audio = AudioConfig{.sampleRate = 48000, .channelCount = 2};
  startAsync(deps_.screens, deps_.audio,
             StreamStartRequest{.displayID = displayID_,
                                .screen = StreamConfig{.size = {static_cast<int32_t>(width_),
                                                                static_cast<int32_t>(height_)},
                                                       .fps = static_cast<int32_t>(fps_),
                                                       .poolDepth = kPoolDepth},
                                .audio = audio,
                                .screenObserver = *this,
                                .audioObserver = *this,
                                .screenQueue = queue_,
                                .audioQueue = audioQueue_},
             [this](StartedStreams started, std::optional<Error> error) {
               if (error) return onStartFailed(*error, std::move(started));
               onStarted(std::move(started));
             });
}

void Capturer::onStarted(StartedStreams started) {
  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  if (deps_.shortageNow) {
    if (std::optional<Shortage> shortage = deps_.shortageNow(pixels * kRunningBytesPerPixel, 0)) {
      return onStartFailed(outOfResources(*shortage), std::move(started));
    }
  }
  // The sources belong to the capture queue: handed over there, not written here.
  queue_.post([this, started = std::move(started)] {
    queue_.assertCurrent();
    stream_ = started;
  });
  deps_.output.info("READY " + std::to_string(width_) + "x" + std::to_string(height_));
}

void Capturer::onStartFailed(const Error& reported, StartedStreams opened) {
  if (opened.screen || opened.audio) {
    queue_.post([this, opened = std::move(opened)] {
      queue_.assertCurrent();
      endedStreams_.push_back(opened);
    });
  }
  std::optional<Shortage> shortage;
  if (!reported.is(CaptureErrc::kOutOfResources) && deps_.shortageNow) {
    shortage = deps_.shortageNow(kStartBytes, kStartDescriptors);
  }
  const Error error = shortage ? outOfResources(*shortage) : reported;
  // A backend that knows the cause says so: a refusal is "noperm" whatever
  // was granted before, and a desktop that cannot cast is never sent to ask.
  report(deps_.output, deps_.exit, startOutcomeOf(error, deps_.mayRecordScreen), error);
}

void Capturer::onFrame(ScreenFrame frame) {
  queue_.assertCurrent();
  if (!frame.buffer) return;
  latest_ = std::move(frame.buffer);
  // A frame replaced unencoded leaves its change to the one that replaced it.
  changedSinceEncode_.add(frame.changed);
  hasNew_ = true;
  if (!waiting_) sendNotice();
}

void Capturer::onAudio(const AudioBuffer& buffer) {
  if (enableAudio_) audioBacklog_.push(buffer);
}

void Capturer::emitAudio(const AudioBuffer& buffer) {
  audioQueue_.assertCurrent();
  if (auto message = buildAudioPayload(buffer)) deps_.output.emit(std::move(*message));
}

void Capturer::sendNotice() {
  waiting_ = true;
  waitingSince_ = deps_.clock.nowNs();
  deps_.output.emit(MessageType::kFrameReady, {});
}

void Capturer::encodeNow() {
  queue_.assertCurrent();
  waiting_ = false;
  if (!latest_) return;
  hasNew_ = false;
  lastEncode_ = deps_.clock.nowNs();
  // The same frame encoded again has changed nowhere since. A refused frame
  // never reached the session: its area is still owed to the next encode.
  ChangedArea changed = std::exchange(changedSinceEncode_, ChangedArea());
  if (!encoder_->encode(latest_, changed)) changedSinceEncode_.add(changed);
}

void Capturer::skip() {
  queue_.assertCurrent();
  waiting_ = false;
}

void Capturer::requestKey() {
  queue_.assertCurrent();
  encoder_->requestKeyFrame();
  if (!latest_ || waiting_) return;
  sendNotice();
}

void Capturer::setBitrate(int64_t bitsPerSecond) {
  queue_.assertCurrent();
  encoder_->setBitrate(bitsPerSecond);
}

void Capturer::idleTick() {
  queue_.assertCurrent();
  const uint64_t now = deps_.clock.nowNs();
  if (waiting_ && now - waitingSince_ > kNoticeTimeoutNs) waiting_ = false;
  if (!latest_ || waiting_) return;
  if (encoder_->forceKey() || hasNew_ || now - lastEncode_ >= kRefreshOfferNs) {
    // sendNotice() reads the clock afresh: waitingSince is not `now`.
    sendNotice();
  }
}

void Capturer::stop() {
  queue_.assertCurrent();
  if (idleTimer_) idleTimer_->cancel();
  StartedStreams taken = std::move(stream_);
  stream_ = {};
  if (taken.screen || taken.audio) endedStreams_.push_back(taken);

  ExitFn exit = deps_.exit;
  deps_.tasks.post([taken, exit] {
    // Whatever the stops report, the run ends orderly: the screen, then the audio.
    auto stopAudio = [audio = taken.audio, exit](std::optional<Error>) {
      if (!audio) return exit(exitCodeOf(RunOutcome::kEnded));
      audio->stop([exit](std::optional<Error>) { exit(exitCodeOf(RunOutcome::kEnded)); });
    };
    if (!taken.screen) return stopAudio(std::nullopt);
    taken.screen->stop(std::move(stopAudio));
  });
  // A source that never confirms the stop cannot hold the process.
  deps_.tasks.postAfter(kStopBound, [exit] { exit(exitCodeOf(RunOutcome::kEnded)); });
}

void Capturer::onStreamStopped(const Error& error) {
  queue_.assertCurrent();
  endWithError(error);
}

void Capturer::onAudioStopped(const Error& error) {
  audioQueue_.assertCurrent();
  endWithError(error);
}

void Capturer::endWithError(const Error& error) {
  report(deps_.output, deps_.exit, RunOutcome::kStopped, error);
}

PacingSnapshot Capturer::pacing() const {
  queue_.assertCurrent();
  return PacingSnapshot{.hasLatest = latest_ != nullptr,
                        .hasNew = hasNew_,
                        .waiting = waiting_,
                        .waitingSince = waitingSince_,
                        .lastEncode = lastEncode_,
                        .forceKey = encoder_->forceKey()};
}

}  // namespace sky
