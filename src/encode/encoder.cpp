/*
 * Runs one H.264 session and passes its encoded frames to the framed output. The constructor makes
 * the session; frames then go in through encode on the task queue and come back through the static
 * output function. The bit rate and the key-frame flag are shared between calls without a lock,
 * which is why the public member functions assert the queue. The byte cap is derived from the bit
 * rate at creation and at each change, so the two move together.
 */
#include "encode/encoder.h"

#include <limits>

#include "channel/run_outcome.h"
#include "encode/video_payload.h"

namespace sky {
namespace {

constexpr int64_t kMinimumBitrate = 300'000;
constexpr int64_t kKeyFrameIntervalSeconds = 3;
constexpr int64_t kByteCapWindowSeconds = 1;

// The host can ask for any bit rate in the signed 64-bit range and the frame
// rate is bounded from below only: the products saturate instead of wrapping.
int32_t keyFrameIntervalFrames(int32_t fps) {
  // Widened to 64 bits first, so the product cannot overflow before the range checks; 30 fps gives
  // 90 frames.
  int64_t frames = int64_t{fps} * kKeyFrameIntervalSeconds;
  if (frames > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (frames < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(frames);
}

// One and a half times the bit rate, in bytes: bitrate x 3 / 16, truncated.
int64_t byteCapPerSecond(int64_t bitrate) {
  int64_t tripled;
  if (__builtin_mul_overflow(bitrate, int64_t{3}, &tripled)) {
    tripled =
        bitrate > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  // A rate of 800000 gives 2400000 / 16 = 150000 bytes.
  return tripled / 16;
}

}  // namespace

Result<std::unique_ptr<H264Session>> createEncoderSession(H264SessionFactory& sessions, Size size,
                                                          int32_t fps, int64_t bitrate,
                                                          EncodedFrameHandler onFrame) {
  H264Config config{.size = size,
                    .fps = fps,
                    .bitrate = bitrate,
                    .byteCap = byteCapPerSecond(bitrate),
                    .byteCapWindowSeconds = kByteCapWindowSeconds,
                    .keyIntervalFrames = keyFrameIntervalFrames(fps),
                    .keyIntervalSeconds = kKeyFrameIntervalSeconds,
                    .lowLatency = true};
  // The handler is copied, not moved, because the second attempt needs it too.
  Result<std::unique_ptr<H264Session>> created = sessions.create(config, onFrame);
  if (created) return created;
  config.lowLatency = false;
  return sessions.create(config, onFrame);
}

Encoder::Encoder(EncoderDeps deps, TaskQueue& queue, int32_t width, int32_t height, int32_t fps,
                 int64_t bitrate)
    : deps_(deps), queue_(queue), width_(width), height_(height), fps_(fps), bitrate_(bitrate) {
  // Made in the body, once the fields that createSession reads are initialised.
  session_ = createSession(bitrate);
}

std::unique_ptr<H264Session> Encoder::createSession(int64_t bitrate) {
  // The handler holds the process-long output only, never the Encoder.
  FramedOutput& out = deps_.output;
  // Captured by reference, so the output must outlive the session.
  auto onFrame = [&out](const EncodedFrame& frame) { Encoder::output(frame, out); };
  Result<std::unique_ptr<H264Session>> created =
      createEncoderSession(deps_.sessions, {width_, height_}, fps_, bitrate, onFrame);
  if (!created) {
    report(deps_.output, deps_.exit, RunOutcome::kNoEncoder, created.error());
    return nullptr;  // only a test's recorder returns; the Encoder stays without a session
  }
  return std::move(created).value();
}

void Encoder::applyBitrate(H264Session& session) {
  session.setBitrate(bitrate_, byteCapPerSecond(bitrate_));
}

int64_t Encoder::bitrate() const {
  queue_.assertCurrent();
  return bitrate_;
}

bool Encoder::forceKey() const {
  queue_.assertCurrent();
  return forceKey_;
}

void Encoder::requestKeyFrame() {
  queue_.assertCurrent();
  forceKey_ = true;
}

void Encoder::setBitrate(int64_t n) {
  queue_.assertCurrent();
  // Zero and negative requests also end up at the minimum. The rate is stored even when there is
  // no session to apply it to.
  bitrate_ = n > kMinimumBitrate ? n : kMinimumBitrate;
  if (session_) applyBitrate(*session_);
}

bool Encoder::encode(PixelBufferRef frame, const ChangedArea& changed) {
  queue_.assertCurrent();
  if (!session_) return false;
  const bool key = forceKey_;
  // Cleared before submission, so one request marks one frame; several requests before that frame
  // count as one.
  forceKey_ = false;
  const Result<> taken = session_->encode(std::move(frame), deps_.hostClock.nowNs(), key, changed);
  if (!taken) {
    report(deps_.output, deps_.exit, RunOutcome::kFrameNotEncoded, taken.error());
    // Set even if the refused frame was not to be a key frame, so the next one submitted is.
    forceKey_ = true;
    return false;
  }
  return true;
}

void Encoder::output(const EncodedFrame& frame, FramedOutput& out) {
  // When no payload can be built, the frame is dropped without a message.
  if (auto message = buildVideoPayload(frame)) out.emit(std::move(*message));
}

}  // namespace sky
