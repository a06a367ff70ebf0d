#include "capture/capturer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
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

Capturer::Capturer(CapturerDeps deps, const CaptureSettings& settings)
    : deps_(std::move(deps)),
      settings_(settings),
      queue_(deps_.queue),
      audioQueue_(deps_.audioQueue),
      audioBacklog_(audioQueue_, deps_.clock, kAudioBacklogBound,
                    [this](const AudioBuffer& buffer) { emitAudio(buffer); }) {
  // The queues exist and every other field is set before the encoder makes its
  // session, which may end the process (exit code 4) before start().
  encoder_.emplace(deps_.encoder, queue_, settings_.width, settings_.height, settings_.fps,
                   settings_.bitrate);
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
    std::optional<Error> failed;
    try {
      Result<RunningStreams> running = openStreams();
      if (running) return onStarted(std::move(running).value());
      failed = running.error();
    } catch (const std::exception& e) {
      // Nothing is thrown to the host: a start that could not have the memory
      // or a thread it needed says so.
      failed = startErrorOf(e);
    }
    // What the start opened is gone by now.
    onStartFailed(*failed);
  });
}

Result<RunningStreams> Capturer::openStreams() {
  DisplayList listed = deps_.screens.listDisplays();
  if (!listed) return listed.error();
  const std::vector<DisplayInfo>& displays = listed.value();
  auto display = std::find_if(displays.begin(), displays.end(),
                              [&](const DisplayInfo& d) { return d.id == settings_.displayID; });
  if (display == displays.end()) return Error(CaptureErrc::kDisplayNotFound);

  RunningStreams running;
  // The audio first: an unreachable audio server is the likely failure, and a
  // recording not yet joined by a screen costs little to undo.
  if (settings_.enableAudio && deps_.audio) {
    auto audio =
        deps_.audio->open(AudioConfig{.sampleRate = 48000, .channelCount = 2}, *this, audioQueue_);
    if (!audio) return audio.error();
    running.audio = std::move(audio).value();
  }
  auto screen = deps_.screens.open(*display,
                                   StreamConfig{.size = {settings_.width, settings_.height},
                                                .fps = settings_.fps,
                                                .poolDepth = kPoolDepth},
                                   *this, queue_);
  // A failed screen leaves nothing running: the audio goes with `running`.
  if (!screen) return screen.error();
  running.screen = std::move(screen).value();

  const size_t pixels =
      static_cast<size_t>(settings_.width) * static_cast<size_t>(settings_.height);
  if (deps_.shortageNow) {
    if (std::optional<Shortage> shortage = deps_.shortageNow(pixels * kRunningBytesPerPixel, 0)) {
      running.screen.reset();
      return outOfResources(*shortage);
    }
  }
  return running;
}

void Capturer::onStarted(RunningStreams running) {
  // The streams belong to the capture queue: handed over there, not written
  // here. A task holds only what can be copied.
  auto handed = std::make_shared<RunningStreams>(std::move(running));
  queue_.post([this, handed] {
    queue_.assertCurrent();
    streams_ = std::move(*handed);
  });
  // After the hand-over is posted, so that a stop the host sends on READY finds it.
  deps_.output.info("READY " + std::to_string(settings_.width) + "x" +
                    std::to_string(settings_.height));
}

void Capturer::onStartFailed(const Error& reported) {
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
  if (settings_.enableAudio) audioBacklog_.push(buffer);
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
  auto taken = std::make_shared<RunningStreams>(std::move(streams_));
  streams_ = {};

  ExitFn exit = deps_.exit;
  deps_.tasks.post([taken, exit] {
    // The run ends orderly: the screen stops, then the audio.
    taken->screen.reset();
    taken->audio.reset();
    exit(exitCodeOf(RunOutcome::kEnded));
  });
  // A stream that hangs in its teardown cannot hold the process.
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
