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
#include <functional>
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
  bool skipPicture = false;  // the step's own, not x264's
  int quantiser = -1;        // of x264's last frame
};

// One step, its frames recorded as they come out of each encode call.
class StepRun {
 public:
  // `tweak` changes x264's parameters before it opens.
  explicit StepRun(const H264Config& config, X264StepOptions options = {},
                   const std::function<void(x264_param_t&)>& tweak = {})
      : pool_(config.size.width, config.size.height, 8) {
    auto params = x264Parameters(config, {.hardwareThreads = 4});
    EXPECT_TRUE(params);
    if (!params) return;
    if (tweak) tweak(*params);
    step_ = X264EncodeStep::open(
        config, *params,
        [this](const EncodedFrame& f) {
          const uint64_t skips = step_->skipPicturesWritten();
          frames_.push_back({.key = f.key,
                             .annexB = Bytes(f.annexB.begin(), f.annexB.end()),
                             .skipPicture = skips > skipsSeen_,
                             .quantiser = step_->lastQuantiser()});
          skipsSeen_ = skips;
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
  uint64_t skipsSeen_ = 0;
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

// The NAL units of an Annex B run, start codes left out.
inline std::vector<Bytes> nalUnits(const Bytes& annexB) {
  std::vector<size_t> starts;  // just after each start code
  for (size_t i = 0; i + 2 < annexB.size(); ++i) {
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) starts.push_back(i + 3);
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : annexB.size();
    while (k + 1 < starts.size() && end > starts[k] && annexB[end - 1] == 0) --end;
    units.emplace_back(annexB.begin() + long(starts[k]), annexB.begin() + long(end));
  }
  return units;
}

}  // namespace sky::test
