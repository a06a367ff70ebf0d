// Runs under the private X display of the test session.
#include "platform/x11/x11_screen_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_screen_source.h"
#include "platform/x11/xcb_connection.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "session_support/x_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// Keeps the first frame and the latest; with `hold`, every frame (and so its
// pool buffer) until release(). Checks that every call comes on the stream's queue and
// that nothing follows the end.
class RecordingObserver final : public ScreenStreamObserver {
 public:
  RecordingObserver(bool hold, const TaskQueue& queue) : hold_(hold), queue_(queue) {}

  void onFrame(ScreenFrame frame) override {
    std::lock_guard guard(lock_);
    ++count_;
    orderOk_ = orderOk_ && queue_.isCurrent() && errors_.empty() && frame.buffer &&
               frame.timeNs >= lastTimeNs_;
    lastTimeNs_ = frame.timeNs;
    latest_ = frame;
    if (!first_) {
      first_ = frame.buffer;
      firstTimeNs_ = frame.timeNs;
    } else if (hold_) {
      held_.push_back(frame.buffer);
    }
  }
  void onStreamStopped(const Error& error) override {
    std::lock_guard guard(lock_);
    orderOk_ = orderOk_ && queue_.isCurrent();
    errors_.push_back(error.text());
  }

  int count() const {
    std::lock_guard guard(lock_);
    return count_;
  }
  PixelBufferRef first() const {
    std::lock_guard guard(lock_);
    return first_;
  }
  // The newest frame, with its changed area; a default frame before the first.
  ScreenFrame latest() const {
    std::lock_guard guard(lock_);
    return latest_;
  }
  uint64_t firstTimeNs() const {
    std::lock_guard guard(lock_);
    return firstTimeNs_;
  }
  void release() {
    std::lock_guard guard(lock_);
    held_.clear();
    first_.reset();
    latest_ = {};
    hold_ = false;
  }
  bool orderOk() const {
    std::lock_guard guard(lock_);
    return orderOk_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard guard(lock_);
    return errors_;
  }

 private:
  mutable std::mutex lock_;
  bool hold_;
  const TaskQueue& queue_;
  int count_ = 0;
  bool orderOk_ = true;
  uint64_t lastTimeNs_ = 0;
  PixelBufferRef first_;
  ScreenFrame latest_;
  uint64_t firstTimeNs_ = 0;
  std::vector<PixelBufferRef> held_;
  std::vector<std::string> errors_;
};

DisplayInfo displayNamed(const std::string& name) {
  for (const auto& d : readX11Displays().value_or(std::vector<DisplayInfo>{})) {
    if (d.name == name) return d;
  }
  ADD_FAILURE() << "no display " << name;
  return {};
}

StreamConfig config(int32_t width, int32_t height, int32_t fps, int32_t depth = 3) {
  return StreamConfig{.size = {width, height}, .fps = fps, .poolDepth = depth};
}

// A stream with its observer on a queue of its own, opened.
struct RunningStream {
  RunningStream(const DisplayInfo& display, const StreamConfig& c, bool hold = false)
      : observer(hold, queue) {
    auto opened = X11ScreenSource().open(display, c, observer, queue);
    if (opened) {
      stream = std::move(opened).value();
    } else {
      startError = opened.error();
    }
  }
  // The stream's thread has ended when its destructor returns; what it
  // posted runs before the observer goes.
  ~RunningStream() {
    stream.reset();
    std::promise<void> drained;
    queue.post([&] { drained.set_value(); });
    drained.get_future().wait();
  }
  SerialQueue queue{"test.capture"};
  RecordingObserver observer;
  std::unique_ptr<ScreenStream> stream;
  std::optional<Error> startError;
};

uint8_t lumaAt(const PixelBuffer& f, int x, int y) { return f.planeY[y * f.strideY + x]; }
uint8_t crAt(const PixelBuffer& f, int x, int y) {
  return f.planeUV[(y / 2) * f.strideUV + (x / 2) * 2 + 1];
}

void fillRoot(XcbConnection& x, const Rect& r, uint32_t colour);

TEST(X11ScreenStreamTest, FirstFrameAtStartThenNoneWhileTheScreenIsStill) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  ASSERT_EQ(test::runTool({"/usr/bin/xsetroot", "-solid", "#ff0000"}), 0);
  const uint64_t startedNs = nowNs();
  RunningStream s(displayNamed("screen"), config(640, 360, 30));
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.observer.count() >= 1; }, 3s));
  EXPECT_GE(s.observer.firstTimeNs(), startedNs);
  EXPECT_LE(s.observer.firstTimeNs(), nowNs());

  const PixelBufferRef first = s.observer.first();
  ASSERT_TRUE(first);
  const PixelBuffer& frame = *first;
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 360);
  // Red, read as B, G, R, X: full-range Y 76, Cr at the top.
  EXPECT_NEAR(lumaAt(frame, 320, 180), 76, 2);
  EXPECT_GE(crAt(frame, 320, 180), 250);

  // The fallback grab, a second after the last, finds the same pixels. It
  // follows the stream's own clock, so the test lets that second pass; then
  // a change painted afterwards must be the very next frame.
  std::this_thread::sleep_for(1500ms);
  auto x = XcbConnection::open();
  ASSERT_TRUE(x);
  const Rect marker{10, 10, 16, 16};
  fillRoot(*x, marker, 0x00ff00);
  ScreenFrame next;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        next = s.observer.latest();
        return s.observer.count() >= 2;
      },
      3s));
  EXPECT_EQ(s.observer.count(), 2);
  // The marker's frame, not a fallback grab's: it changed about the marker only.
  ASSERT_FALSE(next.changed.isWhole());
  const Rect changed = next.changed.bounds({0, 0, 640, 360});
  EXPECT_LT(int64_t{changed.width} * changed.height, 640 * 360 / 100);
  EXPECT_GE(next.timeNs, s.observer.firstTimeNs() + 1'000'000'000);
  EXPECT_TRUE(s.observer.orderOk());
  EXPECT_TRUE(s.observer.errors().empty());
}

// Fills a rectangle of the root window with a colour (0xRRGGBB), drawn by
// the time this returns.
void fillRoot(XcbConnection& x, const Rect& r, uint32_t colour) {
  xcb_connection_t* c = x.get();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, x.root(), XCB_GC_FOREGROUND, &colour);
  const xcb_rectangle_t rect{static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                             static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height)};
  xcb_poly_fill_rectangle(c, x.root(), gc, 1, &rect);
  xcb_free_gc(c, gc);
  XcbReply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

double fullRangeLuma(uint32_t colour) {
  return 0.299 * (colour >> 16) + 0.587 * ((colour >> 8) & 0xff) + 0.114 * (colour & 0xff);
}

bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

TEST(X11ScreenStreamTest, ASmallChangeComesWithASmallChangedAreaAndTheWholePictureRight) {
  constexpr uint32_t kBackground = 0x000080;
  ASSERT_EQ(test::runTool({"/usr/bin/xsetroot", "-solid", "#000080"}), 0);
  auto x = XcbConnection::open();
  ASSERT_TRUE(x);
  const DisplayInfo screen = displayNamed("screen");
  const Rect& bounds = screen.bounds;
  // As large as the screen, so that buffers are converted only where they
  // lack the newest picture; more changes than buffers, so each is reused.
  RunningStream s(screen, config(bounds.width, bounds.height, 30, 3));
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.observer.count() >= 1; }, 3s));
  EXPECT_TRUE(s.observer.latest().changed.isWhole()) << "the first frame";

  struct Square {
    Rect rect;
    uint32_t colour;
  };
  std::vector<Square> painted;
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const Square square{{100 + i * 150, 80 + i * 90, 64, 64}, i % 2 ? 0x20c020u : 0xc02020u};
    const int before = s.observer.count();
    fillRoot(*x, square.rect, square.colour);
    painted.push_back(square);
    // Nothing else changes on this screen: the frame that holds the whole
    // square is the square's.
    ScreenFrame frame;
    ASSERT_TRUE(test::waitUntil(
        [&] {
          frame = s.observer.latest();
          return s.observer.count() > before &&
                 contains(frame.changed.bounds({0, 0, bounds.width, bounds.height}), square.rect);
        },
        3s));
    ASSERT_FALSE(frame.changed.isWhole());
    const Rect changed = frame.changed.bounds({0, 0, bounds.width, bounds.height});
    EXPECT_TRUE(contains(changed, square.rect))
        << changed.x << "," << changed.y << " " << changed.width << "x" << changed.height;
    EXPECT_LT(int64_t{changed.width} * changed.height, int64_t{bounds.width} * bounds.height / 100);

    const PixelBuffer& f = *frame.buffer;
    int wrong = 0;
    for (int y = 0; y < f.height; ++y) {
      for (int px = 0; px < f.width; ++px) {
        uint32_t colour = kBackground;
        for (const Square& p : painted) {
          if (contains(p.rect, {px, y, 1, 1})) colour = p.colour;
        }
        if (std::abs(lumaAt(f, px, y) - fullRangeLuma(colour)) > 2) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels of the frame unlike the screen";
  }
  EXPECT_TRUE(s.observer.orderOk());
}

TEST(X11ScreenStreamTest, FramesFlowWhileThePainterPaintsAtMostFpsASecond) {
  test::ChildProcess painter({test::painterPath(), "box", "--fps", "60"},
                             test::ChildOptions::silent());
  RunningStream s(displayNamed("screen"), config(1280, 720, 10));
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.observer.count() >= 1; }, 3s));
  const int before = s.observer.count();
  std::this_thread::sleep_for(2000ms);
  const int during = s.observer.count() - before;
  EXPECT_GE(during, 5) << "a painted screen gives frames";
  EXPECT_LE(during, 2 * 10 + 3) << "no more than fps frames a second";
}

TEST(X11ScreenStreamTest, FramesAreDroppedWhileEveryPoolBufferIsHeld) {
  test::ChildProcess painter({test::painterPath(), "motion", "--fps", "30"},
                             test::ChildOptions::silent());
  RunningStream s(displayNamed("screen"), config(320, 180, 30, 2), /*hold=*/true);
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.observer.count() >= 2; }, 3s));
  // A second stream of the same screen sees the painting go on: once it has
  // had many frames since, the held stream has had the same damage. Its
  // observer keeps two frames; its other buffers stay free.
  RunningStream witness(displayNamed("screen"), config(320, 180, 30, 4));
  ASSERT_EQ(witness.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return witness.observer.count() >= 10; }, 5s));
  EXPECT_EQ(s.observer.count(), 2) << "both buffers are held";

  s.observer.release();
  EXPECT_TRUE(test::waitUntil([&] { return s.observer.count() >= 4; }, 3s));
}

TEST(X11ScreenStreamTest, AMonitorsAreaIsLetterboxedAndItsRemovalStopsTheStream) {
  ASSERT_EQ(test::runTool({"/usr/bin/xsetroot", "-solid", "#ffffff"}), 0);
  test::ScopedMonitor left("LEFT", 0, 0, 960, 1080);
  ASSERT_TRUE(left.made());
  // 960 x 1080 into 640 x 360: 320 x 360 in the middle.
  RunningStream s(displayNamed("LEFT"), config(640, 360, 30));
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.observer.count() >= 1; }, 3s));
  const PixelBufferRef first = s.observer.first();
  ASSERT_TRUE(first);
  const PixelBuffer& frame = *first;
  EXPECT_EQ(lumaAt(frame, 100, 180), 0) << "left bar";
  EXPECT_EQ(lumaAt(frame, 540, 180), 0) << "right bar";
  EXPECT_GE(lumaAt(frame, 320, 180), 253) << "white picture";
  s.observer.release();

  left.remove();
  ASSERT_TRUE(test::waitUntil([&] { return !s.observer.errors().empty(); }, 3s));
  EXPECT_EQ(s.observer.errors(), std::vector<std::string>{"display disconnected"});
  EXPECT_TRUE(s.observer.orderOk());
}

TEST(X11ScreenStreamTest, LosingTheServerStopsTheStream) {
  test::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  const std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", server.display().c_str(), 1);
  const DisplayInfo display = displayNamed("screen");
  RunningStream s(display, config(640, 360, 30));
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_EQ(s.startError, std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return s.observer.count() >= 1; }, 3s));

  server.kill();
  ASSERT_TRUE(test::waitUntil([&] { return !s.observer.errors().empty(); }, 3s));
  EXPECT_EQ(s.observer.errors(), std::vector<std::string>{"X server connection lost"});
}

TEST(X11ScreenStreamTest, OpenFailsWithAReason) {
  const DisplayInfo screen = displayNamed("screen");
  struct Case {
    const char* name;
    DisplayInfo display;
    StreamConfig config;
    const char* displayEnv;
    X11Errc expected;
  };
  DisplayInfo missing = screen;
  missing.id = 0x7fff'fff0;
  const Case cases[] = {
      {"odd width", screen, config(641, 360, 30), nullptr, X11Errc::kInvalidConfiguration},
      {"no buffers", screen, config(640, 360, 30, 0), nullptr, X11Errc::kInvalidConfiguration},
      {"no frame rate", screen, config(640, 360, 0), nullptr, X11Errc::kInvalidConfiguration},
      {"a display no monitor has", missing, config(640, 360, 30), nullptr,
       X11Errc::kDisplayDisconnected},
      {"no X server", screen, config(640, 360, 30), ":9876", X11Errc::kCannotOpenDisplay},
  };
  const std::string saved = std::getenv("DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.displayEnv) setenv("DISPLAY", c.displayEnv, 1);
    RunningStream s(c.display, c.config);
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_TRUE(s.startError.has_value());
    EXPECT_TRUE(s.startError->is(c.expected)) << s.startError->text();
  }
}

TEST(X11ScreenSourceTest, ListsTheMonitorsOrSaysWhyNot) {
  DisplayList listed = X11ScreenSource().listDisplays();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed.value(), readX11Displays().value());

  const std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", ":9876", 1);
  listed = X11ScreenSource().listDisplays();
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "cannot open the X display");
}

}  // namespace
}  // namespace sky
