// The stream that opens a new compositor stream of the same monitor when the
// old one ends because the monitors were reconfigured, over fake streams, a manual capture queue
// and a manual executor for the blocking re-open.
#include "platform/pipewire/reopening_screen_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_screen_source.h"
#include "fakes/manual_executor.h"
#include "fakes/manual_task_queue.h"

namespace sky {
namespace {

class RecordingObserver final : public ScreenStreamObserver {
 public:
  void onFrame(ScreenFrame frame) override { frames.push_back(frame.buffer); }
  void onStreamStopped(const Error& error) override { stops.push_back(error.text()); }
  std::vector<PixelBufferRef> frames;
  std::vector<std::string> stops;
};

const Error kNodeRemoved(PipeWireErrc::kStreamEnded, ": its node was removed");

// One wrapped stream of display 7 and everything around it.
struct Rig {
  // Opens the wrapper (and its first compositor stream); why not.
  std::optional<Error> open() {
    auto opened = openReopeningScreenStream(
        {.open =
             [this](ScreenStreamObserver& each) {
               auto one = screens.open(DisplayInfo{.id = 7}, {.size = {64, 36}}, each, queue);
               if (duringOpen) duringOpen();
               return one;
             },
         .monitorLayout = [this] { return layout; }},
        observer, queue, tasks);
    if (!opened) return opened.error();
    stream = std::move(opened).value();
    return std::nullopt;
  }

  // Delivers one frame from the newest compositor stream.
  PixelBufferRef deliver() {
    auto pixels = std::make_shared<PixelBuffer>(PixelBuffer{.width = 64, .height = 36});
    screens.lastStream()->deliver(pixels);
    queue.runUntilIdle();
    return pixels;
  }

  // The monitors are reconfigured, and the compositor ends its stream.
  void turnAndEnd() {
    layout = *layout + " turned";
    endNewest(kNodeRemoved);
  }

  // The newest compositor stream ends; the re-open, if any, runs.
  void endNewest(const Error& error) {
    screens.lastStream()->fireStopped(error);
    queue.runUntilIdle();
    tasks.runUntilIdle();
    queue.runUntilIdle();
  }

  test::FakeClock clock;
  test::ManualTaskQueue queue{clock};
  test::ManualExecutor tasks{clock};
  test::FakeScreenSource screens;
  RecordingObserver observer;
  std::optional<std::string> layout = "landscape";
  // Runs inside each compositor open, as it returns: for what happens meanwhile.
  std::function<void()> duringOpen;
  std::unique_ptr<ScreenStream> stream;
};

TEST(ReopeningScreenStream, AFirstCastThatCannotOpenIsTheWrappersError) {
  Rig rig;
  rig.screens.failOpenWith(Error(CaptureErrc::kDisplayNotFound));
  const std::optional<Error> failed = rig.open();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->is(CaptureErrc::kDisplayNotFound));
  EXPECT_EQ(rig.screens.openCalls(), 1);
  EXPECT_EQ(rig.tasks.pendingCount(), 0u) << "nothing is retried";
}

TEST(ReopeningScreenStream, ACastEndedByAReconfigurationIsFollowedByANewOne) {
  Rig rig;
  ASSERT_EQ(rig.open(), std::nullopt);
  const PixelBufferRef before = rig.deliver();

  rig.turnAndEnd();
  ASSERT_EQ(rig.screens.streams().size(), 2u);
  EXPECT_TRUE(rig.screens.streams()[0]->released())
      << "the old cast goes before a new one is asked";
  EXPECT_FALSE(rig.screens.streams()[1]->released());
  const PixelBufferRef after = rig.deliver();

  EXPECT_EQ(rig.observer.frames, (std::vector<PixelBufferRef>{before, after}));
  EXPECT_EQ(rig.observer.stops, std::vector<std::string>{});
}

TEST(ReopeningScreenStream, EndsThatNoNewCastCanFollowAreReportedOnceAsTheyCame) {
  struct Case {
    const char* name;
    Error end;
    std::optional<Error> reopenFails;
    int opensAsked = 1;
    const char* layoutAtEnd = "landscape turned";  // null: the desktop cannot say
  };
  const Case cases[] = {
      // GNOME's "stop sharing": the monitors are as they were.
      {.name = "ended by the user", .end = kNodeRemoved, .layoutAtEnd = "landscape"},
      {.name = "layout unknown", .end = kNodeRemoved, .layoutAtEnd = nullptr},
      {.name = "connection lost", .end = Error(PipeWireErrc::kConnectionLost, ": Broken pipe")},
      {.name = "stream failed", .end = Error(PipeWireErrc::kStreamFailed, ": error")},
      // The new cast cannot open: GNOME finds no connector of the display's id.
      {.name = "monitor gone",
       .end = kNodeRemoved,
       .reopenFails = Error(CaptureErrc::kDisplayNotFound),
       .opensAsked = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_EQ(rig.open(), std::nullopt);
    rig.deliver();
    if (c.reopenFails) rig.screens.failOpenWith(*c.reopenFails);
    rig.layout = c.layoutAtEnd ? std::optional<std::string>(c.layoutAtEnd) : std::nullopt;

    rig.endNewest(c.end);
    EXPECT_EQ(rig.screens.openCalls(), c.opensAsked);
    EXPECT_EQ(rig.screens.streams().size(), 1u);
    EXPECT_EQ(rig.observer.stops, std::vector<std::string>{c.end.text()});
    // Nothing more reaches the host after the end, not even a late frame.
    rig.screens.lastStream()->deliver(std::make_shared<PixelBuffer>());
    rig.screens.lastStream()->fireStopped(kNodeRemoved);
    rig.queue.runUntilIdle();
    rig.tasks.runUntilIdle();
    EXPECT_EQ(rig.observer.frames.size(), 1u);
    EXPECT_EQ(rig.observer.stops.size(), 1u);
    EXPECT_EQ(rig.screens.openCalls(), c.opensAsked);
  }
}

TEST(ReopeningScreenStream, CastsThatKeepEndingBeforeAFrameEndTheStream) {
  Rig rig;
  ASSERT_EQ(rig.open(), std::nullopt);
  rig.deliver();
  // A frame in between starts the count again.
  for (int i = 0; i < kMaxFramelessReopens; ++i) rig.turnAndEnd();
  rig.deliver();
  for (int i = 0; i < kMaxFramelessReopens; ++i) rig.turnAndEnd();
  EXPECT_EQ(rig.observer.stops, std::vector<std::string>{});
  const size_t opened = rig.screens.streams().size();
  EXPECT_EQ(opened, size_t(1 + 2 * kMaxFramelessReopens));

  rig.turnAndEnd();
  EXPECT_EQ(rig.observer.stops, std::vector<std::string>{kNodeRemoved.text()});
  EXPECT_EQ(rig.screens.streams().size(), opened);
}

TEST(ReopeningScreenStream, DestroyedBeforeTheReopenRunsItOpensNothingAndDeliversNothing) {
  Rig rig;
  ASSERT_EQ(rig.open(), std::nullopt);
  rig.layout = "portrait";
  rig.screens.lastStream()->fireStopped(kNodeRemoved);
  rig.queue.runUntilIdle();  // the re-open is now waiting on the executor
  rig.stream.reset();
  EXPECT_TRUE(rig.screens.streams()[0]->released());
  rig.tasks.runUntilIdle();
  rig.queue.runUntilIdle();
  EXPECT_EQ(rig.screens.openCalls(), 1);
  EXPECT_EQ(rig.observer.stops, std::vector<std::string>{});
}

TEST(ReopeningScreenStream, DestroyedWhileTheNewCastOpensItLetsItGoWhenItsOpenReturns) {
  Rig rig;
  ASSERT_EQ(rig.open(), std::nullopt);
  bool keptThroughItsOpen = false;
  rig.duringOpen = [&] {
    if (!rig.stream) return;
    rig.stream.reset();
    keptThroughItsOpen = !rig.screens.lastStream()->released();
  };
  rig.turnAndEnd();
  ASSERT_EQ(rig.screens.streams().size(), 2u);
  EXPECT_TRUE(keptThroughItsOpen) << "not let go under its own open";
  EXPECT_TRUE(rig.screens.streams()[1]->released());
  EXPECT_TRUE(rig.observer.stops.empty());
}

}  // namespace
}  // namespace sky
