#include "platform/x264/x264_compression_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "encode/pixel_buffer_pool.h"
#include "platform/x264/x264_parameters.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;

// One compressed frame as the handler saw it, copied out of the views.
struct Encoded {
  int32_t status = 0;
  bool notSync = true;
  std::vector<std::vector<uint8_t>> parameterSets;
  std::vector<std::vector<uint8_t>> units;  // without their length prefixes
  size_t bytes = 0;
  std::thread::id thread;
};

class Recorder {
 public:
  CompressionOutputHandler handler() {
    return [this](int32_t status, const CompressedSample* sample) {
      Encoded e{.status = status, .thread = std::this_thread::get_id()};
      if (sample) copy(*sample, e);
      std::lock_guard guard(lock_);
      frames_.push_back(std::move(e));
      changed_.notify_all();
    };
  }
  std::vector<Encoded> waitFor(size_t count) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 20s, [&] { return frames_.size() >= count; });
    return frames_;
  }

 private:
  static void copy(const CompressedSample& s, Encoded& e) {
    const auto& first = s.attachments->dictionaries.at(0);
    e.notSync = std::get<bool>(first.at(kNotSyncKey));
    for (const auto& set : s.formatDescription->parameterSets) {
      e.parameterSets.emplace_back(set.bytes.begin(), set.bytes.end());
    }
    const auto bytes = s.dataBuffer->bytes;
    e.bytes = bytes.size();
    for (size_t p = 0; p + 4 <= bytes.size();) {
      const size_t n = (size_t(bytes[p]) << 24) | (size_t(bytes[p + 1]) << 16) |
                       (size_t(bytes[p + 2]) << 8) | bytes[p + 3];
      if (n == 0 || p + 4 + n > bytes.size()) break;
      e.units.emplace_back(bytes.begin() + p + 4, bytes.begin() + p + 4 + n);
      p += 4 + n;
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Encoded> frames_;
};

int nalType(const std::vector<uint8_t>& unit) { return unit.empty() ? -1 : unit[0] & 0x1f; }

// Moving gradients with some noise: costly enough that the bit rate matters.
void paint(PixelBuffer& f, int t) {
  uint32_t seed = 12345u + uint32_t(t) * 7919u;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      f.planeY[y * f.strideY + x] = uint8_t((x + y + t * 4) + ((seed >> 24) & 0x1f));
    }
  }
  for (int y = 0; y < f.height / 2; ++y) {
    for (int x = 0; x < f.width; ++x) f.planeUV[y * f.strideUV + x] = uint8_t(x * 2 + t);
  }
}

struct Session {
  explicit Session(std::optional<EncoderSpecification> spec = EncoderSpecification{},
                   int64_t bitrate = 1'000'000) {
    auto created = makeX264CompressionSessionFactory()->create(kWidth, kHeight, kCodecH264, spec);
    EXPECT_EQ(created.status, 0);
    session = std::move(created.session);
    // What the Encoder sets, in its order.
    session->setProperty(PropertyKey::kRealTime, true);
    session->setProperty(PropertyKey::kAllowFrameReordering, false);
    session->setProperty(PropertyKey::kProfileLevel, ProfileLevel::kH264HighAutoLevel);
    session->setProperty(PropertyKey::kExpectedFrameRate, int32_t{kFps});
    session->setProperty(PropertyKey::kMaxKeyFrameInterval, int32_t{kFps * 3});
    session->setProperty(PropertyKey::kMaxKeyFrameIntervalDuration, int64_t{3});
    setBitrate(bitrate);
    EXPECT_EQ(session->prepareToEncodeFrames(), 0);
  }
  void setBitrate(int64_t bitrate) {
    EXPECT_EQ(session->setProperty(PropertyKey::kAverageBitRate, bitrate), 0);
    EXPECT_EQ(session->setProperty(PropertyKey::kDataRateLimits, std::vector<int64_t>{bitrate * 3 / 16, 1}), 0);
  }
  // Frame t at t / fps seconds; waits until the session is ready for more, as
  // a host that answers each notice would.
  int32_t encode(int t, bool forceKey = false) {
    PixelBufferRef frame = pool.acquire();
    paint(*frame, t);
    const int32_t status = session->encodeFrame(
        frame, MediaTime{int64_t(t) * 1'000'000'000 / kFps, 1'000'000'000}, kInvalidTime,
        forceKey ? std::optional(FrameProperties{.forceKeyFrame = true}) : std::nullopt,
        recorder.handler());
    submitted += status == 0;
    if (status == 0) recorder.waitFor(submitted);
    return status;
  }
  PixelBufferPool pool{kWidth, kHeight, 8};
  Recorder recorder;
  std::unique_ptr<CompressionSession> session;
  size_t submitted = 0;
};

// The stream as a host assembles it: parameter sets before each key frame.
std::string writeAnnexB(const std::vector<Encoded>& frames) {
  static int serial = 0;
  const auto path = std::filesystem::temp_directory_path() /
                    ("sky-x264-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".h264");
  std::ofstream out(path, std::ios::binary);
  const char startCode[4] = {0, 0, 0, 1};
  for (const Encoded& f : frames) {
    if (!f.notSync) {
      for (const auto& set : f.parameterSets) {
        out.write(startCode, 4).write(reinterpret_cast<const char*>(set.data()), std::streamsize(set.size()));
      }
    }
    for (const auto& unit : f.units) {
      out.write(startCode, 4).write(reinterpret_cast<const char*>(unit.data()), std::streamsize(unit.size()));
    }
  }
  return path.string();
}

TEST(X264SessionTest, OutputDecodesAsHighProfileFullRangeWithoutReordering) {
  Session s;
  for (int t = 0; t < 12; ++t) ASSERT_EQ(s.encode(t, t == 7), 0);
  const auto frames = s.recorder.waitFor(12);
  ASSERT_EQ(frames.size(), 12u);

  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const Encoded& f = frames[i];
    EXPECT_EQ(f.status, 0);
    EXPECT_NE(f.thread, std::this_thread::get_id()) << "delivered on the session's thread";
    ASSERT_FALSE(f.units.empty());
    size_t unitBytes = 0;
    for (const auto& unit : f.units) {
      unitBytes += 4 + unit.size();
      // Slices only: no parameter set, SEI or delimiter in the data.
      EXPECT_EQ(nalType(unit), f.notSync ? 1 : 5);
    }
    EXPECT_EQ(unitBytes, f.bytes) << "units fill the data exactly";
    ASSERT_EQ(f.parameterSets.size(), 2u);
    EXPECT_EQ(nalType(f.parameterSets[0]), 7);
    EXPECT_EQ(nalType(f.parameterSets[1]), 8);
    // The first frame, and the forced one, are IDR; no others in 12 frames.
    EXPECT_EQ(f.notSync, !(i == 0 || i == 7));
  }

  const std::string path = writeAnnexB(frames);
  auto decoded = test::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i", path,
                                   "-f", "null", "-"}, {.timeout = 30s});
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.err, "");
  auto probe = test::runProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                 "-show_entries",
                                 "stream=profile,width,height,color_range,color_space,has_b_frames",
                                 "-of", "default=noprint_wrappers=1", path},
                                {.timeout = 30s});
  std::filesystem::remove(path);
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  for (const char* line : {"profile=High\n", "width=320\n", "height=240\n", "color_range=pc\n",
                           "color_space=smpte170m\n", "has_b_frames=0\n"}) {
    EXPECT_NE(probe.out.find(line), std::string::npos) << line << " in\n" << probe.out;
  }
}

TEST(X264SessionTest, ALowerBitRateTakesEffectOnTheRunningEncoder) {
  Session s(EncoderSpecification{}, 4'000'000);
  for (int t = 0; t < 30; ++t) ASSERT_EQ(s.encode(t), 0);
  s.setBitrate(300'000);
  for (int t = 30; t < 60; ++t) ASSERT_EQ(s.encode(t), 0);
  const auto frames = s.recorder.waitFor(60);
  ASSERT_EQ(frames.size(), 60u);
  size_t high = 0;
  size_t low = 0;
  // Past the first frames of each rate, where rate control settles.
  for (int i = 5; i < 30; ++i) high += frames[i].bytes;
  for (int i = 35; i < 60; ++i) low += frames[i].bytes;
  EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
  EXPECT_FALSE(frames[30].notSync && frames[30].parameterSets.empty());
  EXPECT_EQ(s.session->setProperty(PropertyKey::kExpectedFrameRate, int32_t{60}),
            kX264PropertyNotSupported)
      << "only the rate can change once the encoder runs";
}

TEST(X264SessionTest, WithoutTheLowLatencySpecificationASessionStillEncodes) {
  Session s(std::nullopt);
  for (int t = 0; t < 3; ++t) ASSERT_EQ(s.encode(t), 0);
  const auto frames = s.recorder.waitFor(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_FALSE(frames[0].notSync);
  EXPECT_EQ(frames[2].status, 0);
}

TEST(X264SessionTest, RefusesFramesBeyondTheBoundInsteadOfQueueing) {
  // Declared before the session, so that the session's thread (and a handler
  // still running on it) is gone before these are.
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  int handled = 0;
  Session s;
  auto blockingHandler = [&](int32_t, const CompressedSample*) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return release; });
    ++handled;
    changed.notify_all();
  };
  auto submit = [&](int t) {
    PixelBufferRef frame = s.pool.acquire();
    paint(*frame, t);
    return s.session->encodeFrame(frame, MediaTime{t, kFps}, kInvalidTime, std::nullopt,
                                  blockingHandler);
  };
  // The first frame holds the session's thread in its handler; the next ones wait.
  for (int t = 0; t < kX264MaxPendingFrames; ++t) ASSERT_EQ(submit(t), 0) << t;
  EXPECT_EQ(submit(kX264MaxPendingFrames), kX264TooManyPending);

  std::unique_lock guard(lock);
  release = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return handled == kX264MaxPendingFrames; }));
  guard.unlock();
  // Caught up: frames are taken again (the count drops just after the handler).
  bool accepted = false;
  for (int i = 0; i < 1000 && !accepted; ++i) {
    accepted = submit(10 + i) == 0;
    if (!accepted) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(accepted);
}

// Our standard error carries only the usage text.
class CapturedStderr {
 public:
  CapturedStderr() : path_(std::filesystem::temp_directory_path() /
                           ("sky-stderr-" + std::to_string(getpid()))) {
    std::fflush(stderr);
    saved_ = dup(2);
    FILE* f = std::fopen(path_.c_str(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(X264SessionTest, X264sWarningsStayOffStandardError) {
  CapturedStderr captured;
  {
    // At 1 fps half a second of buffer is less than a frame, which x264 warns about.
    auto created = makeX264CompressionSessionFactory()->create(kWidth, kHeight, kCodecH264,
                                                               EncoderSpecification{});
    auto& session = *created.session;
    session.setProperty(PropertyKey::kRealTime, true);
    session.setProperty(PropertyKey::kExpectedFrameRate, int32_t{1});
    session.setProperty(PropertyKey::kAverageBitRate, int64_t{300'000});
    session.setProperty(PropertyKey::kDataRateLimits, std::vector<int64_t>{56'250, 1});
    ASSERT_EQ(session.prepareToEncodeFrames(), 0);
    PixelBufferPool pool(kWidth, kHeight, 1);
    Recorder recorder;
    ASSERT_EQ(session.encodeFrame(pool.acquire(), MediaTime{0, 1}, kInvalidTime, std::nullopt,
                                  recorder.handler()),
              0);
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
  }
  EXPECT_EQ(captured.text(), "");
}

TEST(X264SessionTest, RefusesWhatItCannotEncode) {
  auto factory = makeX264CompressionSessionFactory();
  EXPECT_NE(factory->create(321, 240, kCodecH264, std::nullopt).status, 0);
  EXPECT_EQ(factory->create(320, 240, 0x68766331, std::nullopt).session, nullptr);
  Session s;
  PixelBufferPool other(64, 64, 1);
  EXPECT_EQ(s.session->encodeFrame(other.acquire(), MediaTime{0, 1}, kInvalidTime, std::nullopt,
                                   s.recorder.handler()),
            kX264BadFrame);
  EXPECT_EQ(s.session->encodeFrame(nullptr, MediaTime{0, 1}, kInvalidTime, std::nullopt,
                                   s.recorder.handler()),
            kX264BadFrame);
}

}  // namespace
}  // namespace sky
