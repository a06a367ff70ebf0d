#pragma once
// The H.264 encoder of a capture run: one compression session for the whole
// run, real-time, no reordering, a key frame at least every 3 x fps frames and
// every 3 s, and a cap on bytes per second.
//
//   Encoder encoder(deps, 1280, 720, 30, 2'000'000);   // exits with 4 if no session
//   encoder.encode(frame);                              // capture queue only
//   encoder.setBitrate(800'000);
//
// Lives on the capture queue: encode, setBitrate and every access to forceKey
// happen there. Compressed output arrives on the session's own thread and goes
// straight to the framed output; it touches no field of the Encoder.

#include <cstdint>

#include "channel/framed_output.h"
#include "encode/compression_session.h"
#include "runtime/clock.h"
#include "runtime/process_exit.h"

namespace sky {

struct EncoderDeps {
  CompressionSessionFactory& sessions;
  FramedOutput& output;
  ExitFn exit;             // called with 4 when no session can be created
  const Clock& hostClock;  // presentation times, in nanoseconds
};

class Encoder {
 public:
  Encoder(EncoderDeps deps, int32_t width, int32_t height, int32_t fps, int64_t bitrate);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The rate becomes n, but never less than 300000, and applies to the running
  // session at once.
  void setBitrate(int64_t n);
  // Submits the frame, as a key frame when forceKey is set.
  void encode(PixelBufferRef frame);

  int64_t bitrate() const { return bitrate_; }

  // The next submitted frame is to be a key frame. Capture queue only.
  bool forceKey = true;

  // Packages one compressed sample as a video message (type 1).
  static void output(const CompressedSample& sample, FramedOutput& out);

 private:
  void create();
  void applyBitrate(CompressionSession& session);

  EncoderDeps deps_;
  std::unique_ptr<CompressionSession> session_;
  const int32_t width_;
  const int32_t height_;
  const int32_t fps_;
  int64_t bitrate_;
};

}  // namespace sky
