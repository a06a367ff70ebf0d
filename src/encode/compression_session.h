#pragma once
// The H.264 compression session the Encoder drives: our own layer in place of
// the platform's.
//
//   auto created = factory.create(1280, 720, kCodecH264, EncoderSpecification{});
//   if (created.status != 0 || !created.session) ...
//   session->setProperty(PropertyKey::kRealTime, true);
//   session->prepareToEncodeFrames();
//   session->encodeFrame(frame, pts, kInvalidTime, FrameProperties{.forceKeyFrame = true},
//                        [](int32_t status, const CompressedSample* s) { ... });
//
// encodeFrame hands the frame over and returns; the handler runs later, once
// per submitted frame, on a thread of the session's own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "encode/media.h"

namespace sky {

inline constexpr uint32_t kCodecH264 = 0x61766331;  // 'avc1'

enum class PropertyKey {
  kRealTime,                     // bool
  kAllowFrameReordering,         // bool
  kProfileLevel,                 // ProfileLevel
  kExpectedFrameRate,            // int32_t
  kMaxKeyFrameInterval,          // int32_t, frames
  kMaxKeyFrameIntervalDuration,  // int64_t, seconds
  kAverageBitRate,               // int64_t, bits per second
  kDataRateLimits,               // std::vector<int64_t>: {bytes, seconds}
};

enum class ProfileLevel { kH264HighAutoLevel };

using PropertyValue = std::variant<bool, int32_t, int64_t, ProfileLevel, std::vector<int64_t>>;

struct EncoderSpecification {
  bool enableLowLatencyRateControl = true;
};

struct FrameProperties {
  bool forceKeyFrame = false;
};

// status 0 and a sample: a compressed frame; anything else: the frame is lost.
using CompressionOutputHandler = std::function<void(int32_t status, const CompressedSample* sample)>;

class CompressionSession {
 public:
  virtual ~CompressionSession() = default;
  // Returns the platform's status; 0 accepted.
  virtual int32_t setProperty(PropertyKey key, const PropertyValue& value) = 0;
  virtual int32_t prepareToEncodeFrames() = 0;
  // Non-zero: the frame was not submitted and the handler will not run for it.
  virtual int32_t encodeFrame(PixelBufferRef frame, MediaTime presentationTime, MediaTime duration,
                              std::optional<FrameProperties> properties,
                              CompressionOutputHandler handler) = 0;
};

struct CompressionSessionCreation {
  int32_t status = 0;
  std::unique_ptr<CompressionSession> session;  // may be null even with status 0
};

class CompressionSessionFactory {
 public:
  virtual ~CompressionSessionFactory() = default;
  virtual CompressionSessionCreation create(int32_t width, int32_t height, uint32_t codecType,
                                            std::optional<EncoderSpecification> specification) = 0;
};

}  // namespace sky
