#include "capture/capturer.h"

#include <chrono>
#include <string>

#include "audio/audio_payload.h"
#include "capture/screen_sample.h"
#include "capture/stream_start.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleFirstTick = 200ms;
constexpr auto kIdlePeriod = 100ms;
constexpr uint64_t kNoticeTimeoutNs = 500'000'000;  // strictly more than this re-sends
constexpr uint64_t kRefreshOfferNs = 200'000'000;   // this much or more offers again
constexpr auto kStopBound = 1s;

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
      enableAudio_(enableAudio) {
  // The queues exist and every other field is set before the encoder makes its
  // session, which may end the process (exit code 4) before start().
  encoder_.emplace(deps_.encoder, static_cast<int32_t>(width), static_cast<int32_t>(height),
                   static_cast<int32_t>(fps), bitrate);
}

void Capturer::start() {
  // The start task holds the Capturer, which outlives every task of the run.
  deps_.tasks.post([this] {
    startAsync(deps_.system,
               StreamStartRequest{.displayID = displayID_,
                                  .width = width_,
                                  .height = height_,
                                  .fps = fps_,
                                  .enableAudio = enableAudio_,
                                  .output = *this,
                                  .delegate = *this,
                                  .screenQueue = queue_,
                                  .audioQueue = audioQueue_},
               [this](std::shared_ptr<ScreenStream> stream, std::optional<Error> error) {
                 if (error) return onStartFailed(*error, std::move(stream));
                 onStarted(std::move(stream));
               });
  });
  // Set before start() returns, so before any host command (and stop()) exists.
  // The timer is cancelled when the Capturer goes, so its handler never
  // outlives it.
  idleTimer_ = queue_.startRepeating(kIdleFirstTick, kIdlePeriod, [this] { idleTick(); });
}

void Capturer::onStarted(std::shared_ptr<ScreenStream> stream) {
  // `stream` belongs to the capture queue: handed over there, not written here.
  queue_.post([this, stream = std::move(stream)] { stream_ = stream; });
  deps_.output.info("READY " + std::to_string(width_) + "x" + std::to_string(height_));
}

void Capturer::onStartFailed(const Error& error, std::shared_ptr<ScreenStream> failedStream) {
  if (failedStream) {
    queue_.post([this, stream = std::move(failedStream)] { endedStreams_.push_back(stream); });
  }
  const bool mayRecord = !deps_.mayRecordScreen || deps_.mayRecordScreen();
  deps_.output.info((mayRecord ? "ERR capture " : "ERR noperm ") + error.localizedDescription);
  deps_.exit(2);
}

void Capturer::onSampleBuffer(int outputType, const SampleBuffer& sample) {
  if (!sample.isValid) return;
  if (outputType == static_cast<int>(StreamOutputType::kAudio)) {
    audioQueue_.assertCurrent();
    if (deps_.system.supportsAudioCapture() && enableAudio_) emitAudio(sample);
    return;
  }
  if (outputType != static_cast<int>(StreamOutputType::kScreen)) return;
  queue_.assertCurrent();
  if (frameStatus(sample.attachments) != kFrameStatusComplete) return;
  if (!sample.imageBuffer) return;
  latest_ = sample.imageBuffer;
  hasNew_ = true;
  if (!waiting_) sendNotice();
}

void Capturer::emitAudio(const SampleBuffer& sample) {
  if (auto message = buildAudioPayload(sample)) deps_.output.emit(std::move(*message));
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
  encoder_->encode(latest_);
}

void Capturer::skip() {
  queue_.assertCurrent();
  waiting_ = false;
}

void Capturer::requestKey() {
  queue_.assertCurrent();
  encoder_->forceKey = true;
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
  if (encoder_->forceKey || hasNew_ || now - lastEncode_ >= kRefreshOfferNs) {
    // sendNotice() reads the clock afresh: waitingSince is not `now`.
    sendNotice();
  }
}

void Capturer::stop() {
  queue_.assertCurrent();
  if (idleTimer_) idleTimer_->cancel();
  std::shared_ptr<ScreenStream> taken = std::move(stream_);
  stream_.reset();
  if (taken) endedStreams_.push_back(taken);

  ExitFn exit = deps_.exit;
  deps_.tasks.post([taken, exit] {
    if (!taken) return exit(0);
    // Whatever the stop reports, the run ends orderly.
    taken->stopCapture([exit](std::optional<Error>) { exit(0); });
  });
  // A stream that never confirms the stop cannot hold the process.
  deps_.tasks.postAfter(kStopBound, [exit] { exit(0); });
}

void Capturer::onStreamStopped(const Error& error) {
  deps_.output.info("ERR stopped " + error.localizedDescription);
  deps_.exit(3);
}

PacingSnapshot Capturer::pacing() const {
  queue_.assertCurrent();
  return PacingSnapshot{.hasLatest = latest_ != nullptr,
                        .hasNew = hasNew_,
                        .waiting = waiting_,
                        .waitingSince = waitingSince_,
                        .lastEncode = lastEncode_,
                        .forceKey = encoder_->forceKey};
}

}  // namespace sky
