#pragma once
// What the Encoder needs of an H.264 encoder: one session made from one plain
// configuration, fed NV12 frames, giving back Annex B access units.
//
//   auto created = factory.create(config, [&](const EncodedFrame& f) { send(f); });
//   if (!created) ... "ERR encoder " + created.error().text() ...
//   (*created)->encode(frame, timeNs, /*forceKey=*/true, ChangedArea::whole());
//   (*created)->setBitrate(800'000, 150'000);   // from the next frame on
//
// encode hands the frame over and returns; `onFrame` runs later, once per
// encoded frame, on a thread of the session's own, never inside encode.
// The session's methods are called from one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/changed_area.h"
#include "base/geometry.h"
#include "base/pixel_buffer.h"
#include "base/result.h"

namespace sky {

struct H264Config {
  Size size;
  int32_t fps = 30;
  int64_t bitrate = 0;               // average, bits per second
  int64_t byteCap = 0;               // at most this many bytes ...
  int64_t byteCapWindowSeconds = 1;  // ... in any window this long; 0 bytes: no cap
  int32_t keyIntervalFrames = 0;     // a key frame at least this often; 0: no limit
  int64_t keyIntervalSeconds = 0;    // and at least this often; 0: no limit
  // Real-time rate control that never lets one frame take much of the cap.
  bool lowLatency = true;
  bool operator==(const H264Config&) const = default;
};

// One encoded frame; a view valid for the duration of the handler's call.
struct EncodedFrame {
  bool key = false;  // an IDR, with SPS and PPS in front
  // NAL units, each after a four-byte start code 00 00 00 01; parameter sets
  // and slices only.
  std::span<const uint8_t> annexB;
  uint64_t timeNs = 0;  // the time given to encode
};
using EncodedFrameHandler = std::function<void(const EncodedFrame&)>;

class H264Session {
 public:
  // Frames not yet encoded are dropped; no handler runs after this returns.
  virtual ~H264Session() = default;
  // Success: the frame was taken. An error (EncoderErrc): a frame the session
  // cannot take (not NV12 of the configured size, say), which is not submitted. A session
  // that falls behind never refuses: it may drop a taken frame for a newer
  // one, and a key request then carries over to the newer frame.
  // `changed`: where the frame may differ from the previous frame handed to
  // this session (whole for the first). The session may leave the rest of the
  // picture as it was; a frame it drops passes its area on to the newer one.
  virtual Result<> encode(PixelBufferRef frame, uint64_t timeNs, bool forceKey,
                          const ChangedArea& changed) = 0;
  // Takes effect on the next frame encoded; of several changes before it, the
  // newest wins.
  virtual void setBitrate(int64_t bitrate, int64_t byteCap) = 0;
};

class H264SessionFactory {
 public:
  virtual ~H264SessionFactory() = default;
  // A session, never null, or why none can be made (EncoderErrc).
  virtual Result<std::unique_ptr<H264Session>> create(const H264Config& config,
                                                      EncodedFrameHandler onFrame) = 0;
};

}  // namespace sky
