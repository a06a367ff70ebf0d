#include "encode/encoder.h"

#include <limits>
#include <string>
#include <vector>

#include "encode/video_payload.h"

namespace sky {
namespace {

constexpr int64_t kMinimumBitrate = 300'000;
constexpr int64_t kKeyFrameIntervalSeconds = 3;

// The host can ask for any bit rate in the signed 64-bit range and the frame
// rate is bounded from below only: the products saturate instead of wrapping.
int32_t keyFrameIntervalFrames(int32_t fps) {
  int64_t frames = int64_t{fps} * kKeyFrameIntervalSeconds;
  if (frames > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (frames < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(frames);
}

// One and a half times the bit rate, in bytes: bitrate x 3 / 16, truncated.
int64_t byteCapPerSecond(int64_t bitrate) {
  int64_t tripled;
  if (__builtin_mul_overflow(bitrate, int64_t{3}, &tripled)) {
    tripled = bitrate > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return tripled / 16;
}

}  // namespace

Encoder::Encoder(EncoderDeps deps, int32_t width, int32_t height, int32_t fps, int64_t bitrate)
    : deps_(deps), width_(width), height_(height), fps_(fps), bitrate_(bitrate) {
  create();
}

void Encoder::create() {
  CompressionSessionCreation created = deps_.sessions.create(
      width_, height_, kCodecH264, EncoderSpecification{.enableLowLatencyRateControl = true});
  if (created.status != 0 || !created.session) {
    // Whatever came back with a failure is released before the second try.
    created.session.reset();
    created = deps_.sessions.create(width_, height_, kCodecH264, std::nullopt);
  }
  if (created.status != 0 || !created.session) {
    deps_.output.info("ERR encoder " + std::to_string(created.status));
    deps_.exit(4);
    return;  // only a test's recorder returns; the Encoder stays without a session
  }

  CompressionSession& session = *created.session;
  // The statuses are not examined: the session runs with what it accepted.
  session.setProperty(PropertyKey::kRealTime, true);
  session.setProperty(PropertyKey::kAllowFrameReordering, false);
  session.setProperty(PropertyKey::kProfileLevel, ProfileLevel::kH264HighAutoLevel);
  session.setProperty(PropertyKey::kExpectedFrameRate, fps_);
  session.setProperty(PropertyKey::kMaxKeyFrameInterval, keyFrameIntervalFrames(fps_));
  session.setProperty(PropertyKey::kMaxKeyFrameIntervalDuration, kKeyFrameIntervalSeconds);
  applyBitrate(session);
  session.prepareToEncodeFrames();
  session_ = std::move(created.session);
}

void Encoder::applyBitrate(CompressionSession& session) {
  session.setProperty(PropertyKey::kAverageBitRate, bitrate_);
  session.setProperty(PropertyKey::kDataRateLimits,
                      std::vector<int64_t>{byteCapPerSecond(bitrate_), 1});
}

void Encoder::setBitrate(int64_t n) {
  bitrate_ = n > kMinimumBitrate ? n : kMinimumBitrate;
  if (session_) applyBitrate(*session_);
}

void Encoder::encode(PixelBufferRef frame) {
  if (!session_) return;
  const MediaTime presentationTime{static_cast<int64_t>(deps_.hostClock.nowNs()), 1'000'000'000};
  std::optional<FrameProperties> properties;
  if (forceKey) {
    properties = FrameProperties{.forceKeyFrame = true};
    forceKey = false;
  }
  // The handler outlives nothing it needs: it holds the process-long output
  // only, never the Encoder.
  FramedOutput& out = deps_.output;
  int32_t status = session_->encodeFrame(
      std::move(frame), presentationTime, kInvalidTime, properties,
      [&out](int32_t outputStatus, const CompressedSample* sample) {
        if (outputStatus == 0 && sample != nullptr) Encoder::output(*sample, out);
      });
  if (status != 0) {
    deps_.output.info("ERR encode " + std::to_string(status));
    forceKey = true;
  }
}

void Encoder::output(const CompressedSample& sample, FramedOutput& out) {
  if (auto message = buildVideoPayload(sample)) out.emit(std::move(*message));
}

}  // namespace sky
