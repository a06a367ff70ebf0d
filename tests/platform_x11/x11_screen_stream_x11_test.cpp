// Runs under the private X display of the test session.
#include "platform/x11/x11_screen_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "platform/x11/x11_displays.h"
#include "runtime/serial_queue.h"
#include "session_support/x_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

class RecordingOutput final : public StreamOutput {
 public:
  // Keeps the first sample; with `hold`, every sample (and so its pool
  // buffer) until release().
  explicit RecordingOutput(bool hold) : hold_(hold) {}

  void onSampleBuffer(int type, const SampleBuffer& sample) override {
    std::lock_guard guard(lock_);
    ++count_;
    typesOk_ = typesOk_ && type == 0;
    if (!first_) {
      first_ = sample;
    } else if (hold_) {
      held_.push_back(sample);
    }
  }
  int count() const {
    std::lock_guard guard(lock_);
    return count_;
  }
  std::optional<SampleBuffer> first() const {
    std::lock_guard guard(lock_);
    return first_;
  }
  void release() {
    std::lock_guard guard(lock_);
    held_.clear();
    first_.reset();
    hold_ = false;
  }
  bool typesOk() const {
    std::lock_guard guard(lock_);
    return typesOk_;
  }

 private:
  mutable std::mutex lock_;
  bool hold_;
  int count_ = 0;
  bool typesOk_ = true;
  std::optional<SampleBuffer> first_;
  std::vector<SampleBuffer> held_;
};

class RecordingDelegate final : public StreamDelegate {
 public:
  void onStreamStopped(const Error& error) override {
    std::lock_guard guard(lock_);
    errors_.push_back(error.localizedDescription);
  }
  std::vector<std::string> errors() const {
    std::lock_guard guard(lock_);
    return errors_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> errors_;
};

ShareableDisplay displayNamed(const std::string& name) {
  for (const auto& d : readX11Displays().value_or(std::vector<ShareableDisplay>{})) {
    if (d.name == name) return d;
  }
  ADD_FAILURE() << "no display " << name;
  return {};
}

StreamConfiguration config(int64_t width, int64_t height, int32_t fps, int64_t depth = 3) {
  return StreamConfiguration{.width = width,
                             .height = height,
                             .minimumFrameInterval = MediaTime{1, fps},
                             .pixelFormat = kPixelFormat420f,
                             .showsCursor = false,
                             .queueDepth = depth};
}

// A stream with its output on a queue of its own, started.
struct RunningStream {
  RunningStream(const ShareableDisplay& display, const StreamConfiguration& c, bool hold = false)
      : output(hold), stream(makeX11ScreenStream(ContentFilter{display}, c, delegate)) {
    EXPECT_EQ(stream->addStreamOutput(output, StreamOutputType::kScreen, queue), std::nullopt);
    stream->startCapture([&](std::optional<Error> e) { startError = std::move(e); });
  }
  ~RunningStream() {
    stream->stopCapture([](std::optional<Error>) {});
  }
  SerialQueue queue{"test.capture"};
  RecordingOutput output;
  RecordingDelegate delegate;
  std::unique_ptr<ScreenStream> stream;
  std::optional<Error> startError;
};

uint8_t lumaAt(const PixelBuffer& f, int x, int y) { return f.planeY[y * f.strideY + x]; }
uint8_t crAt(const PixelBuffer& f, int x, int y) {
  return f.planeUV[(y / 2) * f.strideUV + (x / 2) * 2 + 1];
}

TEST(X11ScreenStreamTest, FirstFrameAtStartThenNoneWhileTheScreenIsStill) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  ASSERT_EQ(test::runTool({"/usr/bin/xsetroot", "-solid", "#ff0000"}), 0);
  RunningStream s(displayNamed("screen"), config(640, 360, 30));
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.output.count() >= 1; }, 3s));

  const auto sample = s.output.first();
  ASSERT_TRUE(sample && sample->imageBuffer && sample->attachments);
  EXPECT_TRUE(sample->isValid);
  const AttachmentDictionary& info = sample->attachments->dictionaries.at(0);
  EXPECT_EQ(info.at(kFrameInfoStatusKey), AttachmentValue{int64_t{kFrameStatusComplete}});
  const PixelBuffer& frame = *sample->imageBuffer;
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 360);
  // Red, read as B, G, R, X: full-range Y 76, Cr at the top.
  EXPECT_NEAR(lumaAt(frame, 320, 180), 76, 2);
  EXPECT_GE(crAt(frame, 320, 180), 250);

  // Past the one-second fallback grab, which finds the same pixels.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(s.output.count(), 1);
  EXPECT_TRUE(s.output.typesOk());
  EXPECT_TRUE(s.delegate.errors().empty());
}

TEST(X11ScreenStreamTest, FramesFlowWhileThePainterPaintsAtMostFpsASecond) {
  test::ChildProcess painter({test::painterPath(), "box", "--fps", "60"},
                             test::ChildOptions::silent());
  RunningStream s(displayNamed("screen"), config(1280, 720, 10));
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.output.count() >= 1; }, 3s));
  const int before = s.output.count();
  std::this_thread::sleep_for(2000ms);
  const int during = s.output.count() - before;
  EXPECT_GE(during, 5) << "a painted screen gives frames";
  EXPECT_LE(during, 2 * 10 + 3) << "no more than fps frames a second";
}

TEST(X11ScreenStreamTest, FramesAreDroppedWhileEveryPoolBufferIsHeld) {
  test::ChildProcess painter({test::painterPath(), "motion", "--fps", "30"},
                             test::ChildOptions::silent());
  RunningStream s(displayNamed("screen"), config(320, 180, 30, 2), /*hold=*/true);
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.output.count() >= 2; }, 3s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(s.output.count(), 2) << "both buffers are held";

  s.output.release();
  EXPECT_TRUE(test::waitUntil([&] { return s.output.count() >= 4; }, 3s));
}

TEST(X11ScreenStreamTest, AMonitorsAreaIsLetterboxedAndItsRemovalStopsTheStream) {
  ASSERT_EQ(test::runTool({"/usr/bin/xsetroot", "-solid", "#ffffff"}), 0);
  test::ScopedMonitor left("LEFT", 0, 0, 960, 1080);
  ASSERT_TRUE(left.made());
  // 960 x 1080 into 640 x 360: 320 x 360 in the middle.
  RunningStream s(displayNamed("LEFT"), config(640, 360, 30));
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.output.count() >= 1; }, 3s));
  const PixelBuffer& frame = *s.output.first()->imageBuffer;
  EXPECT_EQ(lumaAt(frame, 100, 180), 0) << "left bar";
  EXPECT_EQ(lumaAt(frame, 540, 180), 0) << "right bar";
  EXPECT_GE(lumaAt(frame, 320, 180), 253) << "white picture";
  s.output.release();

  left.remove();
  ASSERT_TRUE(test::waitUntil([&] { return !s.delegate.errors().empty(); }, 3s));
  EXPECT_EQ(s.delegate.errors(), std::vector<std::string>{"display disconnected"});
}

TEST(X11ScreenStreamTest, LosingTheServerStopsTheStream) {
  test::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  const std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", server.display().c_str(), 1);
  const ShareableDisplay display = displayNamed("screen");
  RunningStream s(display, config(640, 360, 30));
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.output.count() >= 1; }, 3s));

  server.kill();
  ASSERT_TRUE(test::waitUntil([&] { return !s.delegate.errors().empty(); }, 3s));
  EXPECT_EQ(s.delegate.errors(), std::vector<std::string>{"X server connection lost"});
}

TEST(X11ScreenStreamTest, StartFailsWithAReason) {
  const ShareableDisplay screen = displayNamed("screen");
  struct Case {
    const char* name;
    ShareableDisplay display;
    StreamConfiguration config;
    const char* displayEnv;
    std::string expected;
  };
  ShareableDisplay missing = screen;
  missing.displayID = 0x7fff'fff0;
  const Case cases[] = {
      {"odd width", screen, config(641, 360, 30), nullptr, "invalid stream configuration"},
      {"no buffers", screen, config(640, 360, 30, 0), nullptr, "invalid stream configuration"},
      {"a display no monitor has", missing, config(640, 360, 30), nullptr, "display disconnected"},
      {"no X server", screen, config(640, 360, 30), ":9876", "cannot open the X display"},
  };
  const std::string saved = std::getenv("DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.displayEnv) setenv("DISPLAY", c.displayEnv, 1);
    RunningStream s(c.display, c.config);
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_TRUE(s.startError.has_value());
    EXPECT_EQ(s.startError->localizedDescription, c.expected);
    EXPECT_EQ(s.startError->domain, "X11");
  }
}

}  // namespace
}  // namespace sky
