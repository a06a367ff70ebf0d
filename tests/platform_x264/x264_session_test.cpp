// Real x264 sessions: what they write, how they keep up, what they refuse.
// ffmpeg and ffprobe check the stream as a host's decoder would.
#include "platform/x264/x264_session_factory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "encode/encoder.h"
#include "encode/pixel_buffer_pool.h"
#include "fakes/fake_clock.h"
#include "fakes/manual_task_queue.h"
#include "fakes/recording_exit.h"
#include "support/drained_pipe.h"
#include "support/framed_reader.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;

H264Config sessionConfig(int64_t bitrate = 1'000'000, bool lowLatency = true, int32_t fps = kFps) {
  return H264Config{.size = {kWidth, kHeight},
                    .fps = fps,
                    .bitrate = bitrate,
                    .byteCap = bitrate * 3 / 16,
                    .byteCapWindowSeconds = 1,
                    .keyIntervalFrames = fps * 3,
                    .keyIntervalSeconds = 3,
                    .lowLatency = lowLatency};
}

uint64_t frameTimeNs(int t) { return uint64_t(t) * 1'000'000'000 / kFps; }

// One encoded frame as the handler saw it, copied out of the view.
struct Encoded {
  bool key = false;
  Bytes annexB;
  uint64_t timeNs = 0;
  std::thread::id thread;
};

class Recorder {
 public:
  EncodedFrameHandler handler() {
    return [this](const EncodedFrame& f) {
      Encoded e{.key = f.key,
                .annexB = Bytes(f.annexB.begin(), f.annexB.end()),
                .timeNs = f.timeNs,
                .thread = std::this_thread::get_id()};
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
  std::vector<Encoded> waitForTime(uint64_t timeNs) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 20s,
                      [&] { return !frames_.empty() && frames_.back().timeNs == timeNs; });
    return frames_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Encoded> frames_;
};

// The NAL unit types of an Annex B run, by start codes of three or four
// bytes; a three-byte one counts as -1.
std::vector<int> nalTypes(const Bytes& annexB) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < annexB.size(); ++i) {
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
      types.push_back(i > 0 && annexB[i - 1] == 0 ? annexB[i + 3] & 0x1f : -1);
      i += 3;
    }
  }
  return types;
}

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
  explicit Session(const H264Config& config = sessionConfig()) {
    auto created = X264SessionFactory().create(config, recorder.handler());
    EXPECT_TRUE(created);
    if (created) session = std::move(created).value();
  }
  PixelBufferRef painted(int t) {
    PixelBufferRef frame = pool.acquire();
    paint(*frame, t);
    return frame;
  }
  // Frame t at `timeNs`; waits for its output, as a host that answers each
  // notice after the frame before it arrived.
  Result<> encodeAndWait(int t, bool forceKey = false, std::optional<uint64_t> timeNs = {},
                         const ChangedArea& changed = ChangedArea::whole()) {
    Result<> taken =
        session->encode(painted(t), timeNs.value_or(frameTimeNs(t)), forceKey, changed);
    if (!taken) return taken;
    recorder.waitFor(++submitted);
    return taken;
  }
  // Declared before the session: the session's thread is gone before these.
  PixelBufferPool pool{kWidth, kHeight, 8};
  Recorder recorder;
  std::unique_ptr<H264Session> session;
  size_t submitted = 0;
};

std::string writeStream(const std::vector<Encoded>& frames) {
  static int serial = 0;
  const auto path =
      std::filesystem::temp_directory_path() /
      ("sky-x264-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".h264");
  std::ofstream out(path, std::ios::binary);
  for (const Encoded& f : frames) {
    out.write(reinterpret_cast<const char*>(f.annexB.data()), std::streamsize(f.annexB.size()));
  }
  return path.string();
}

TEST(X264SessionTest, AnnexBOutputDecodesAsHighProfileFullRangeWithoutReordering) {
  Session s;
  for (int t = 0; t < 12; ++t) ASSERT_TRUE(s.encodeAndWait(t, t == 7));
  const auto frames = s.recorder.waitFor(12);
  ASSERT_EQ(frames.size(), 12u);

  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const Encoded& f = frames[i];
    EXPECT_NE(f.thread, std::this_thread::get_id()) << "delivered on the session's thread";
    EXPECT_EQ(f.timeNs, frameTimeNs(int(i)));
    // The first frame, and the forced one, are IDR; no others in 12 frames.
    EXPECT_EQ(f.key, i == 0 || i == 7);
    ASSERT_GE(f.annexB.size(), 5u);
    EXPECT_EQ(Bytes(f.annexB.begin(), f.annexB.begin() + 4), (Bytes{0, 0, 0, 1}));
    const std::vector<int> types = nalTypes(f.annexB);
    ASSERT_FALSE(types.empty());
    if (f.key) {
      // SPS and PPS first, then the IDR slices; every start code of four bytes.
      ASSERT_GE(types.size(), 3u);
      EXPECT_EQ(types[0], 7);
      EXPECT_EQ(types[1], 8);
      for (size_t u = 2; u < types.size(); ++u) EXPECT_EQ(types[u], 5) << "unit " << u;
    } else {
      for (int type : types) EXPECT_EQ(type, 1);
    }
  }

  // The payloads one after the other are the stream a host decodes.
  const std::string path = writeStream(frames);
  auto decoded = test::runProcess(
      {"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-f", "null", "-"},
      {.timeout = 30s});
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.err, "");
  auto probe = test::runProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                 "-count_frames", "-show_entries",
                                 "stream=profile,width,height,color_range,color_space,has_b_frames,"
                                 "nb_read_frames",
                                 "-of", "default=noprint_wrappers=1", path},
                                {.timeout = 30s});
  std::filesystem::remove(path);
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  for (const char* line : {"profile=High\n", "width=320\n", "height=240\n", "color_range=pc\n",
                           "color_space=smpte170m\n", "has_b_frames=0\n", "nb_read_frames=12\n"}) {
    EXPECT_NE(probe.out.find(line), std::string::npos) << line << " in\n" << probe.out;
  }
}

// The luma planes of a stream as a host's decoder makes them, one after another.
Bytes decodedLuma(const std::vector<Encoded>& frames) {
  const std::string path = writeStream(frames);
  auto decoded = test::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-f",
                                   "rawvideo", "-pix_fmt", "gray", "-"},
                                  {.timeout = 30s});
  std::filesystem::remove(path);
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  return Bytes(decoded.out.begin(), decoded.out.end());
}

TEST(X264SessionTest, AFrameSaidToHaveChangedNowhereKeepsThePictureBeforeItForFewBytes) {
  // Frame 1 differs from frame 0 everywhere; told the truth, x264 codes all
  // of it, told that nothing changed, it keeps frame 0's picture.
  std::vector<Encoded> told[2];
  const ChangedArea areas[2] = {ChangedArea::whole(), ChangedArea()};
  for (int i = 0; i < 2; ++i) {
    Session s;
    ASSERT_TRUE(s.encodeAndWait(0, true));
    ASSERT_TRUE(s.encodeAndWait(1, false, {}, areas[i]));
    told[i] = s.recorder.waitFor(2);
    ASSERT_EQ(told[i].size(), 2u);
    EXPECT_FALSE(told[i][1].key);
  }
  const size_t truthBytes = told[0][1].annexB.size();
  const size_t unchangedBytes = told[1][1].annexB.size();
  EXPECT_LT(unchangedBytes * 20, truthBytes) << unchangedBytes << " against " << truthBytes;

  const Bytes luma = decodedLuma(told[1]);
  const size_t plane = size_t(kWidth) * kHeight;
  ASSERT_EQ(luma.size(), 2 * plane);
  EXPECT_TRUE(std::equal(luma.begin(), luma.begin() + plane, luma.begin() + plane))
      << "the second picture is the first";
  const Bytes truth = decodedLuma(told[0]);
  ASSERT_EQ(truth.size(), 2 * plane);
  EXPECT_FALSE(std::equal(truth.begin(), truth.begin() + plane, truth.begin() + plane));
}

// A session opened at the floor rate goes above it and comes back down, each
// from the frames after the change, with no key frame for it: every phase's
// bytes per frame are near the rate's share of a 30 fps second. (Three phases
// of 30 frames: the 3 s key interval comes after them.)
TEST(X264SessionTest, ARateChangeTakesEffectOnTheRunningEncoderBothWays) {
  struct Phase {
    int64_t bitrate;
    double meanBytes = 0;  // per frame, over the phase's last frames
  };
  Phase phases[] = {{300'000}, {2'000'000}, {300'000}};
  constexpr int kPerPhase = 30;
  // x264 goes up as its buffer fills at the new rate: half a second here.
  constexpr int kSettle = 20;
  Session s(sessionConfig(phases[0].bitrate));
  for (int p = 0; p < 3; ++p) {
    if (p > 0) s.session->setBitrate(phases[p].bitrate, phases[p].bitrate * 3 / 16);
    for (int i = 0; i < kPerPhase; ++i) ASSERT_TRUE(s.encodeAndWait(p * kPerPhase + i));
  }
  const auto frames = s.recorder.waitFor(3 * kPerPhase);
  ASSERT_EQ(frames.size(), size_t(3 * kPerPhase));
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("phase " + std::to_string(p) + ", " + std::to_string(phases[p].bitrate) +
                 " bit/s");
    size_t bytes = 0;
    for (int i = p * kPerPhase + kSettle; i < (p + 1) * kPerPhase; ++i) {
      bytes += frames[i].annexB.size();
    }
    phases[p].meanBytes = double(bytes) / (kPerPhase - kSettle);
    const double share = double(phases[p].bitrate) / 8 / kFps;
    EXPECT_GT(phases[p].meanBytes, share / 2);
    EXPECT_LT(phases[p].meanBytes, share * 3 / 2);
    if (p > 0) {
      EXPECT_FALSE(frames[p * kPerPhase].key) << "a rate change makes no key frame";
      const bool up = phases[p].bitrate > phases[p - 1].bitrate;
      const double ratio = phases[p].meanBytes / phases[p - 1].meanBytes;
      EXPECT_GT(up ? ratio : 1 / ratio, 3) << "from " << phases[p - 1].meanBytes << " to "
                                           << phases[p].meanBytes << " bytes a frame";
    }
  }
}

// Far more rate than a still picture needs: the quantiser floor ends the
// refinement of the same picture, before and after a rate change.
TEST(X264SessionTest, AStillPictureStopsCostingBitsAtTheQuantiserFloor) {
  Session s(sessionConfig(4'000'000));
  for (int t = 0; t < 30; ++t) ASSERT_TRUE(s.encodeAndWait(0, false, frameTimeNs(t)));
  s.session->setBitrate(8'000'000, 1'500'000);
  for (int t = 30; t < 60; ++t) ASSERT_TRUE(s.encodeAndWait(0, false, frameTimeNs(t)));
  const auto frames = s.recorder.waitFor(60);
  ASSERT_EQ(frames.size(), 60u);
  for (int i : {20, 25, 29, 50, 55, 59}) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_LT(frames[i].annexB.size(), 100u) << "of a key frame of " << frames[0].annexB.size();
  }
}

TEST(X264SessionTest, AKeyFrameComesEveryThreeSecondsHoweverFewTheFrames) {
  Session s;
  // Far fewer than 3 x fps frames: the seconds decide.
  const uint64_t seconds[] = {0, 1, 2, 2, 3, 4, 5, 6, 7};
  const uint64_t extraNs[] = {0, 0, 0, 900'000'000, 0, 0, 0, 0, 0};
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(s.encodeAndWait(i, false, seconds[i] * 1'000'000'000 + extraNs[i]));
  }
  const auto frames = s.recorder.waitFor(9);
  ASSERT_EQ(frames.size(), 9u);
  std::vector<bool> keys;
  for (const auto& f : frames) keys.push_back(f.key);
  // IDRs at 0 s, 3 s and 6 s (2.9 s is not yet 3 s after the first).
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, false, true, false, false, true, false}));
}

TEST(X264SessionTest, WithoutLowLatencyASessionStillEncodes) {
  Session s(sessionConfig(1'000'000, false));
  for (int t = 0; t < 3; ++t) ASSERT_TRUE(s.encodeAndWait(t));
  const auto frames = s.recorder.waitFor(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(frames[0].key);
  EXPECT_FALSE(frames[2].key);
}

TEST(X264SessionTest, ASessionThatFallsBehindTakesEveryFrameAndEndsOnTheNewest) {
  Session s;
  constexpr int kFrames = 40;
  // No waiting between frames: far faster than x264 encodes them.
  for (int t = 0; t < kFrames; ++t) {
    ASSERT_TRUE(s.session->encode(s.painted(t), frameTimeNs(t), t == 0, ChangedArea::whole()))
        << "frame " << t;
  }
  const auto frames = s.recorder.waitForTime(frameTimeNs(kFrames - 1));
  s.session.reset();
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(frames.size(), size_t(kFrames));
  EXPECT_EQ(frames.back().timeNs, frameTimeNs(kFrames - 1));
  // The first frame's key request is honoured by whichever frame went first.
  EXPECT_TRUE(frames.front().key);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_LT(frames[i - 1].timeNs, frames[i].timeNs);
    EXPECT_FALSE(frames[i].key) << "no key frames for being busy";
  }
}

// Our standard error carries only the usage text.
class CapturedStderr {
 public:
  CapturedStderr()
      : path_(std::filesystem::temp_directory_path() / ("sky-stderr-" + std::to_string(getpid()))) {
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
    Session s(sessionConfig(300'000, true, 1));
    ASSERT_TRUE(s.encodeAndWait(0));
    ASSERT_EQ(s.recorder.waitFor(1).size(), 1u);
  }
  EXPECT_EQ(captured.text(), "");
}

TEST(X264SessionTest, RefusesSizesItCannotEncodeBeforeAllocatingForThem) {
  struct Case {
    Size size;
    std::optional<EncoderErrc> failure;
  };
  const Case cases[] = {
      {{8192, 4320}, std::nullopt},
      {{8194, 4320}, EncoderErrc::kSizeBeyondLevel},
      {{16384, 16384}, EncoderErrc::kSizeBeyondLevel},
      {{321, 240}, EncoderErrc::kUnsupportedSession},
      {{320, 0}, EncoderErrc::kUnsupportedSession},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    H264Config config = sessionConfig();
    config.size = c.size;
    auto created = X264SessionFactory().create(config, [](const EncodedFrame&) {});
    ASSERT_EQ(created.has_value(), !c.failure);
    if (c.failure) {
      EXPECT_TRUE(created.error().is(*c.failure));
    } else {
      EXPECT_NE(*created, nullptr);
    }
  }
}

TEST(X264SessionTest, AFrameNotOfTheSessionsSizeIsRefused) {
  Session s;
  PixelBufferPool other(64, 64, 1);
  EXPECT_EQ(s.session->encode(other.acquire(), 0, true, ChangedArea::whole()),
            Result<>(Error(EncoderErrc::kBadFrame)));
  EXPECT_EQ(s.session->encode(nullptr, 0, true, ChangedArea::whole()),
            Result<>(Error(EncoderErrc::kBadFrame)));
  ASSERT_TRUE(s.encodeAndWait(0, true));
}

TEST(X264SessionTest, AnEncoderTooLargeForAnyDecoderEndsTheRunWithExit4) {
  test::DrainedPipe pipe;
  test::RecordingExit writeFailures;
  FramedOutput output(pipe.writeFd(), writeFailures.fn());
  test::RecordingExit exit;
  test::FakeClock clock;
  test::ManualTaskQueue queue(clock);
  X264SessionFactory sessions;
  Encoder encoder(EncoderDeps{sessions, output, exit.fn(), clock}, queue, 16384, 16384, 30,
                  2'000'000);
  EXPECT_EQ(exit.codes(), std::vector<int>{4});
  auto stream = test::parseFramedStream(pipe.finish());
  EXPECT_EQ(test::infoTexts(stream), std::vector<std::string>{"ERR encoder -8"});
}

}  // namespace
}  // namespace sky
