// Runs in the Wayland session of scripts/with-session.sh (SKY_SESSION=wayland):
// mutter headless with one 1280x720 monitor animated by weston-simple-shm.
// Elsewhere every test skips itself.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/pipewire/gnome_display_config.h"
#include "platform/pipewire/gnome_screen_source.h"
#include "platform/pipewire/pipewire_screen_stream.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// What the frames looked like: the pool buffers themselves are let go at once.
struct FrameRecord {
  uint64_t timeNs = 0;
  // The minimum starts at 255 and the maximum at 0, so the first pixel of the row replaces both.
  uint8_t topLeftY = 0, topLeftU = 0, centreRowMin = 255, centreRowMax = 0;
  uint64_t lumaSum = 0;
  bool wholeChange = false;
  Rect changeBounds;  // when not whole
};

// Turns frames into small records on the delivering side and lets the test thread wait for them.
// Both sides share the lists under mutex_, and both callbacks notify changed_, so one condition
// variable serves the waits for frames and for stops.
class RecordingObserver final : public ScreenStreamObserver {
 public:
  void onFrame(ScreenFrame frame) override {
    // The picture is read before the lock is taken, so a test waiting on the observer is not held
    // up by the scan. The reference is good while `frame` lives, that is until the end of this
    // call.
    const PixelBuffer& b = *frame.buffer;
    FrameRecord r{.timeNs = frame.timeNs,
                  .topLeftY = b.planeY[0],
                  .topLeftU = b.planeUV[0],
                  .wholeChange = frame.changed.isWhole(),
                  .changeBounds = frame.changed.bounds({})};
    const uint8_t* centre = b.planeY + size_t(b.height / 2) * b.strideY;
    for (int32_t x = 0; x < b.width; ++x) {
      r.centreRowMin = std::min(r.centreRowMin, centre[x]);
      r.centreRowMax = std::max(r.centreRowMax, centre[x]);
    }
    // Rows are walked by stride but summed over width, so padding bytes never enter the sum. Two
    // records with different sums prove that the picture changed; equal sums prove nothing.
    for (int32_t y = 0; y < b.height; ++y) {
      for (int32_t x = 0; x < b.width; ++x) r.lumaSum += b.planeY[size_t(y) * b.strideY + x];
    }
    std::lock_guard lock(mutex_);
    frames_.push_back(r);
    changed_.notify_all();
  }
  void onStreamStopped(const Error& error) override {
    std::lock_guard lock(mutex_);
    stops_.push_back(error);
    // Taken under the same lock as the stop itself. If frameCount() is later larger than this, a
    // frame came after the stop.
    framesAtStop_ = frames_.size();
    changed_.notify_all();
  }
  bool waitForFrames(std::chrono::milliseconds limit, size_t count) {
    std::unique_lock lock(mutex_);
    // `count` is the total since the observer was made, not a number of new frames, so the wait
    // returns at once when that many are already there.
    return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
  }
  bool waitForStop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !stops_.empty(); });
  }
  std::vector<FrameRecord> frames() {
    std::lock_guard lock(mutex_);
    // A copy, so the caller can go through the records while more arrive.
    return frames_;
  }
  std::vector<Error> stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  // frames() takes the lock itself, so this must not be called with mutex_ held.
  size_t frameCount() { return frames().size(); }
  size_t framesAtStop() {
    std::lock_guard lock(mutex_);
    return framesAtStop_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FrameRecord> frames_;
  std::vector<Error> stops_;
  size_t framesAtStop_ = 0;
};

// Runs what `queue` holds now, and waits until it has.
void drain(SerialQueue& queue) {
  std::promise<void> ran;
  queue.post([&] { ran.set_value(); });
  // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

// The error of an open that should have failed.
std::optional<Error> errorOf(const Result<std::unique_ptr<ScreenStream>>& opened) {
  // Success gives no value, so a test's ASSERT_TRUE on the result fails when the open unexpectedly
  // worked.
  if (opened) return std::nullopt;
  return opened.error();
}

// The streams are locals of the test bodies and the observer and queue are members here, so a
// stream is gone before the objects it was given by reference.
class GnomeScreenSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can use source_ without
    // checking it.
    if (!gnomeScreenCastReachable()) GTEST_SKIP() << "no mutter screen cast on the session bus";
    source_ = makeGnomeScreenSource();
  }
  DisplayInfo theMonitor() {
    DisplayList list = source_->listDisplays();
    if (!list || list.value().empty()) {
      // ASSERT macros need a function returning void, so this records the failure and returns an
      // empty DisplayInfo; the test then goes on with that.
      ADD_FAILURE() << "no displays";
      return {};
    }
    return list.value().front();
  }

  std::unique_ptr<ScreenSource> source_;
  SerialQueue queue_{"test.wayland"};
  RecordingObserver observer_;
};

TEST_F(GnomeScreenSourceTest, ListsTheVirtualMonitorWithItsConnectorId) {
  const DisplayInfo d = theMonitor();
  EXPECT_EQ(d.name, "Meta-0");
  EXPECT_EQ(d.id, gnomeDisplayId("Meta-0"));
  EXPECT_EQ(d.bounds, (Rect{0, 0, 1280, 720}));
}

TEST_F(GnomeScreenSourceTest, DeliversMovingLetterboxedFramesAndStopsWhenDestroyed) {
  // 1280x720 into 640x480: a 640x360 picture between two black bars of 60 rows.
  const uint64_t startNs = nowNs();
  auto opened = source_->open(theMonitor(), {.size = {640, 480}, .fps = 30, .poolDepth = 4},
                              observer_, queue_);
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(observer_.waitForFrames(10s, 10)) << observer_.frameCount() << " frames";
  // With the queue held, frames posted before the stream goes wait behind it;
  // once it is gone they deliver nothing.
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Once `holding` is set the queue is inside this task and can deliver nothing until `released`.
  // The future is shared and captured by value, so the task waits on its own copy.
  queue_.post([&holding, released] {
    holding.set_value();
    released.wait();
  });
  ASSERT_EQ(holding.get_future().wait_for(5s), std::future_status::ready);
  opened.value().reset();
  // The order matters: the stream is destroyed while the queue is blocked, the frames are counted,
  // and only then is the queue let go and drained. Any frame that was waiting behind the task
  // would show up as a difference in the count.
  const std::vector<FrameRecord> frames = observer_.frames();
  release.set_value();
  drain(queue_);
  EXPECT_EQ(observer_.frameCount(), frames.size()) << "a frame after the stream was destroyed";
  EXPECT_TRUE(observer_.stops().empty());

  bool moved = false;
  size_t partial = 0;
  EXPECT_TRUE(frames[0].wholeChange) << "the first frame is new everywhere";
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Damage, where the compositor sends it, lies in the picture, not the bars.
    if (!frames[i].wholeChange) {
      ++partial;
      // The picture covers rows 60 to 419, as 60 + 360 = 420. An empty rectangle is accepted too.
      const Rect b = frames[i].changeBounds;
      EXPECT_TRUE(b.empty() ||
                  (b.x >= 0 && b.y >= 60 && b.x + b.width <= 640 && b.y + b.height <= 420))
          << b.x << "," << b.y << " " << b.width << "x" << b.height;
    }
    EXPECT_EQ(frames[i].topLeftY, 0);  // the bar: black in full range
    EXPECT_EQ(frames[i].topLeftU, 128);
    // The lower bound leaves one second before the open, so a first frame stamped a little earlier
    // than the stream still passes.
    EXPECT_GT(frames[i].timeNs, startNs - 1'000'000'000);
    EXPECT_LE(frames[i].timeNs, nowNs());
    if (i > 0) {
      EXPECT_GE(frames[i].timeNs, frames[i - 1].timeNs);
      // One differing pair of neighbours is enough; the animation need not change every frame.
      moved = moved || frames[i].lumaSum != frames[i - 1].lumaSum;
    }
  }
  // weston-simple-shm's window is in the picture, and it animates.
  EXPECT_LT(frames.back().centreRowMin, frames.back().centreRowMax);
  EXPECT_TRUE(moved);
  // The number of partial frames is reported and not checked, so a run in which every frame is
  // whole passes as well.
  RecordProperty("framesWithDamage", int(partial));
  std::printf("frames with damage metadata: %zu of %zu\n", partial, frames.size());
}

TEST_F(GnomeScreenSourceTest, RateStaysUnderTheConfiguredFps) {
  auto opened = source_->open(theMonitor(), {.size = {320, 180}, .fps = 5, .poolDepth = 3},
                              observer_, queue_);
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(observer_.waitForFrames(5s, 1));
  // Counting starts after the first frame, which keeps the time the stream needs to start out of
  // the two seconds.
  const size_t before = observer_.frameCount();
  std::this_thread::sleep_for(2s);  // the window the rate is counted over
  const size_t delivered = observer_.frameCount() - before;
  opened.value().reset();
  // The client animates at 60 fps; 5 fps for 2 s, with a frame of slack.
  EXPECT_GE(delivered, 2u);
  EXPECT_LE(delivered, 11u);
}

TEST_F(GnomeScreenSourceTest, ADisplayNotListedIsNotFound) {
  // Everything but the id is copied from a listed monitor, so the id alone must make the open
  // fail.
  DisplayInfo absent = theMonitor();
  absent.id = gnomeDisplayId("Meta-9");
  const std::optional<Error> error = errorOf(
      source_->open(absent, {.size = {640, 360}, .fps = 30, .poolDepth = 2}, observer_, queue_));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(CaptureErrc::kDisplayNotFound)) << error->text();
}

TEST_F(GnomeScreenSourceTest, InvalidConfigurationsFailToOpen) {
  // Each entry breaks one value: an odd width, a rate of zero, an empty pool.
  for (const StreamConfig& config : {StreamConfig{.size = {641, 360}, .fps = 30, .poolDepth = 2},
                                     StreamConfig{.size = {640, 360}, .fps = 0, .poolDepth = 2},
                                     StreamConfig{.size = {640, 360}, .fps = 30, .poolDepth = 0}}) {
    const std::optional<Error> error =
        errorOf(source_->open(theMonitor(), config, observer_, queue_));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(PipeWireErrc::kInvalidConfiguration)) << error->text();
  }
}

// A screen-cast session of the test's own, so that the test can end it under
// the stream: mutter then removes the stream's node.
class MutterCastSession {
 public:
  // Creates a session, records the monitor, starts the session and waits for the signal that names
  // the node. If a step fails, the constructor returns with node_ empty, which is why the tests
  // assert node() before they use it.
  MutterCastSession() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* created = callSync("/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                                 "CreateSession", g_variant_new_parsed("(@a{sv} {},)"));
    if (!created) return;
    // "(o)" hands out a newly allocated string, so the reply can be released at once. session_ is
    // freed in the destructor, `stream` at the end of this constructor.
    g_variant_get(created, "(o)", &session_);
    g_variant_unref(created);
    GVariant* recorded = callSync(session_, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                                  g_variant_new_parsed("('Meta-0', @a{sv} {})"));
    if (!recorded) return;
    gchar* stream = nullptr;
    g_variant_get(recorded, "(o)", &stream);
    g_variant_unref(recorded);
    // GDBus delivers a signal in the context that was the thread's default when it was subscribed.
    // With a context of its own, the loop below can run the handler on this thread without any
    // other main loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Subscribed before Start is called, because the signal may follow at once and would otherwise
    // be missed. The object path narrows it to this stream.
    const guint id = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* p,
           gpointer self) {
          guint32 node = 0;
          g_variant_get(p, "(u)", &node);
          static_cast<MutterCastSession*>(self)->node_ = node;
        },
        this, nullptr);
    if (GVariant* started =
            callSync(session_, "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr)) {
      g_variant_unref(started);
      const uint64_t until = nowNs() + 5'000'000'000;
      while (!node_ && nowNs() < until) {
        // FALSE makes the iteration return when nothing is pending, so the deadline is looked at
        // about every 10 ms even if no signal ever comes.
        g_main_context_iteration(context, FALSE);
        std::this_thread::sleep_for(10ms);
      }
    }
    // The handler holds a bare `this`, so the subscription must end before the constructor gives
    // up its context.
    g_dbus_connection_signal_unsubscribe(bus_, id);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_free(stream);
  }
  ~MutterCastSession() {
    // Stopping needs both the session path and the bus, so it comes before either is released.
    stop();
    g_free(session_);
    g_object_unref(bus_);
  }
  std::optional<uint32_t> node() const { return node_; }
  void stop() {
    if (!session_ || stopped_) return;
    // Set before the call, so that the destructor does not stop the session again after a test has
    // done so, even if that call failed.
    stopped_ = true;
    if (GVariant* r = callSync(session_, "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr)) {
      g_variant_unref(r);
    }
  }

 private:
  // Returns a reply the caller must unref, or null after recording a test failure. `args` may be
  // null for a method without parameters; a floating variant is consumed by the call. The wait
  // ends after 5000 ms.
  GVariant* callSync(const char* path, const char* iface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.ScreenCast", path, iface, method, args,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  GDBusConnection* bus_;
  gchar* session_ = nullptr;
  // Written by the signal handler, which runs inside the constructor's own loop, so it needs no
  // lock.
  std::optional<uint32_t> node_;
  bool stopped_ = false;
};

TEST_F(GnomeScreenSourceTest, TheSessionEndingUnderTheStreamStopsItWithAnError) {
  // Declared before the stream, so that on an early return the stream is destroyed first and the
  // session after it.
  MutterCastSession session;
  ASSERT_TRUE(session.node());
  auto opened = openPipeWireScreenStream(
      -1, *session.node(), {.size = {640, 360}, .fps = 30, .poolDepth = 3}, observer_, queue_);
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(observer_.waitForFrames(5s, 1));

  const uint64_t endedNs = nowNs();
  session.stop();
  ASSERT_TRUE(observer_.waitForStop(1s)) << "no stop within 1 s";
  EXPECT_LT(nowNs() - endedNs, 1'000'000'000u);
  // Once the stream is gone and the queue has run what it held, every frame
  // the stream could post has had its turn.
  opened.value().reset();
  drain(queue_);
  const std::vector<Error> stops = observer_.stops();
  // Exactly one stop: the later destruction of the stream must not report a second.
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_TRUE(stops[0].is(PipeWireErrc::kStreamEnded)) << stops[0].text();
  EXPECT_EQ(observer_.frameCount(), observer_.framesAtStop()) << "a frame after the stop";
}

TEST_F(GnomeScreenSourceTest, ANodeThatIsNotThereFailsTheOpen) {
  MutterCastSession session;
  ASSERT_TRUE(session.node());
  const uint32_t gone = *session.node();
  session.stop();
  // The reply to Stop need not mean that the node has gone from PipeWire yet; the pause gives it
  // time to go.
  std::this_thread::sleep_for(200ms);
  const std::optional<Error> error = errorOf(openPipeWireScreenStream(
      -1, gone, {.size = {640, 360}, .fps = 30, .poolDepth = 3}, observer_, queue_));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(PipeWireErrc::kStreamFailed) || error->is(PipeWireErrc::kStreamEnded))
      << error->text();
  // A failed open reports through its return value alone, and the observer must hear nothing of
  // it.
  EXPECT_TRUE(observer_.stops().empty());
}

}  // namespace
}  // namespace sky
