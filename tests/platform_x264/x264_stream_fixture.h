#pragma once
// x264 steps driven frame by frame on the test's thread, and their streams
// decoded by FFmpeg as strictly as it can (any damage to the stream is an
// error, not a concealed picture).
//
//   test::StepRun run(test::stepConfig(), {.writeSkipPictures = true});
//   run.encode(picture, ChangedArea::whole(), /*forceKey=*/true, timeNs);
//   test::Decoded d = test::decodeStrictly(run.stream());

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/pixel_buffer.h"
#include "encode/pixel_buffer_pool.h"
#include "platform/x264/x264_encode_step.h"
#include "platform/x264/x264_parameters.h"
#include "support/run_process.h"

namespace sky::test {

using Bytes = std::vector<uint8_t>;

inline H264Config stepConfig(Size size = {320, 240}, int64_t bitrate = 4'000'000) {
  return H264Config{.size = size,
                    .fps = 30,
                    .bitrate = bitrate,
                    .byteCap = bitrate * 3 / 16,
                    .byteCapWindowSeconds = 1,
                    .keyIntervalFrames = 90,
                    .keyIntervalSeconds = 3,
                    .lowLatency = true};
}

struct Frame {
  bool key = false;
  Bytes annexB;
};

// One step, its frames recorded as they come out of each encode call.
class StepRun {
 public:
  explicit StepRun(const H264Config& config, X264StepOptions options = {},
                   X264Target target = {.hardwareThreads = 4})
      : pool_(config.size.width, config.size.height, 8) {
    auto params = x264Parameters(config, target);
    EXPECT_TRUE(params);
    if (!params) return;
    step_ = X264EncodeStep::open(
        config, *params,
        [this](const EncodedFrame& f) {
          frames_.push_back({f.key, Bytes(f.annexB.begin(), f.annexB.end())});
        },
        options);
    EXPECT_NE(step_, nullptr);
  }
  PixelBufferRef frame() { return pool_.acquire(); }
  void encode(const PixelBuffer& picture, const ChangedArea& changed, bool forceKey,
              uint64_t timeNs) {
    if (step_) step_->encode(picture, timeNs, forceKey, changed);
  }
  void setBitrate(int64_t bitrate) {
    if (step_) step_->setBitrate(bitrate, bitrate * 3 / 16);
  }
  const std::vector<Frame>& frames() const { return frames_; }
  uint64_t skipPictures() const { return step_ ? step_->skipPicturesWritten() : 0; }
  Bytes stream() const {
    Bytes all;
    for (const Frame& f : frames_) all.insert(all.end(), f.annexB.begin(), f.annexB.end());
    return all;
  }

 private:
  PixelBufferPool pool_;
  std::unique_ptr<X264EncodeStep> step_;
  std::vector<Frame> frames_;
};

struct Decoded {
  bool ok = false;
  std::string errors;
  Bytes pictures;  // I420, one after another
};

inline Decoded decodeStrictly(const Bytes& stream) {
  auto r = runProcess(
      {"/usr/bin/ffmpeg", "-v", "error", "-err_detect", "explode", "-f", "h264", "-i", "-", "-f",
       "rawvideo", "-pix_fmt", "yuv420p", "-"},
      {.input = std::string(stream.begin(), stream.end()), .timeout = std::chrono::seconds(60)});
  return {.ok = r.exitCode == 0 && r.err.empty(),
          .errors = r.err,
          .pictures = Bytes(r.out.begin(), r.out.end())};
}

inline size_t pictureBytes(Size size) { return size_t(size.width) * size.height * 3 / 2; }

}  // namespace sky::test
