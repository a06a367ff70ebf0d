// The ends that belong to the session: Q, and a stream that stops on its own.
#include <gtest/gtest.h>

#include "capture/capture_rig.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

// Running, with a frame held that every tick would offer again.
void runWithFrameHeld(CaptureRig& rig, bool withAudio = false) {
  rig.make({.enableAudio = withAudio});
  rig.startRunning();
  rig.at(250ms, [&] { rig.deliverFrame(); });
  rig.at(260ms, [&] { rig.onQueue([&] { rig.capturer->skip(); }); });
  rig.takeMessages();
}

TEST(CaptureStopTest, QReleasesTheStreamOnTheStopTaskThenExitsWith0) {
  CaptureRig rig;
  runWithFrameHeld(rig);
  auto stream = rig.screens.lastStream();
  rig.onQueue([&] { rig.capturer->stop(); });
  EXPECT_EQ(rig.queue.activeTimerCount(), 0u);
  EXPECT_FALSE(stream->released()) << "the stream goes in the stop task, not on the queue";
  EXPECT_TRUE(rig.exit.codes().empty());

  rig.tasks.runUntilIdle();
  EXPECT_TRUE(stream->released());
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});

  // No idle notices after Q, though every tick would have offered the frame;
  // samples and commands are still served until the process ends.
  rig.at(1s);
  EXPECT_TRUE(rig.takeMessages().empty());
  rig.at(1100ms, [&] { rig.deliverFrame(); });
  EXPECT_EQ(countOfType(rig.takeMessages(), 2), 1u);
  rig.onQueue([&] { rig.capturer->encodeNow(); });
  EXPECT_EQ(rig.session()->frameCount(), 1u);
}

TEST(CaptureStopTest, QReleasesTheScreenThenTheAudioThenExitsWith0) {
  CaptureRig rig;
  std::vector<int> exitsAtAudioRelease{-1};
  rig.audio.whenReleased([&] { exitsAtAudioRelease = rig.exit.codes(); });
  runWithFrameHeld(rig, /*withAudio=*/true);
  auto screen = rig.screens.lastStream();
  auto audio = rig.audio.lastStream();
  rig.onQueue([&] { rig.capturer->stop(); });
  rig.tasks.runUntilIdle();

  ASSERT_TRUE(screen->released());
  ASSERT_TRUE(audio->released());
  EXPECT_LT(screen->releaseOrder(), audio->releaseOrder());
  EXPECT_TRUE(exitsAtAudioRelease.empty()) << "the exit follows both releases";
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
}

// Whatever the stop task does, the bound exits at one second: a stream that
// hangs in its teardown (capture_threaded_test) cannot hold the process.
TEST(CaptureStopTest, TheBoundedExitFollowsQByOneSecond) {
  CaptureRig rig;
  runWithFrameHeld(rig);
  rig.onQueue([&] { rig.capturer->stop(); });
  rig.tasks.advanceBy(1s - 1ns);
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0}) << "the stop task's own exit";
  rig.tasks.advanceBy(1ns);
  EXPECT_EQ(rig.exit.codes(), (std::vector<int>{0, 0}));
  EXPECT_TRUE(infoTextsOf(rig.takeMessages()).empty());
}

TEST(CaptureStopTest, QBeforeTheStartHandsOverItsStreamsExitsWithoutThem) {
  CaptureRig rig;
  rig.make({.enableAudio = true});
  rig.capturer->start();
  rig.onQueue([&] { rig.capturer->stop(); });
  rig.tasks.runUntilIdle();  // the start task, then the stop task
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
  auto screen = rig.screens.lastStream();
  auto audio = rig.audio.lastStream();
  ASSERT_TRUE(screen && audio);
  EXPECT_FALSE(screen->released());
  EXPECT_FALSE(audio->released());

  // Handed to the queue after the stop, they go with the session.
  rig.queue.runUntilIdle();
  rig.capturer.reset();
  EXPECT_TRUE(screen->released());
  EXPECT_TRUE(audio->released());
}

TEST(CaptureStopTest, ASecondQFindsNoStreamAndExitsToo) {
  CaptureRig rig;
  runWithFrameHeld(rig);
  auto stream = rig.screens.lastStream();
  rig.onQueue([&] { rig.capturer->stop(); });
  rig.onQueue([&] { rig.capturer->stop(); });
  EXPECT_FALSE(stream->released());
  rig.tasks.runUntilIdle();
  EXPECT_TRUE(stream->released());
  EXPECT_EQ(rig.exit.codes(), (std::vector<int>{0, 0}));
}

TEST(CaptureStopTest, ASourceThatEndsOnItsOwnReportsItsTextAndExitsWith3) {
  struct Case {
    const char* name;
    std::function<void(CaptureRig&)> end;
    std::string text;
  };
  const Case cases[] = {
      {.name = "the screen stream, on the capture queue",
       .end =
           [](CaptureRig& r) {
             r.screens.lastStream()->fireStopped(Error(X11Errc::kDisplayDisconnected));
             EXPECT_EQ(r.audioQueue.runUntilIdle(), 0u);
             EXPECT_EQ(r.queue.runUntilIdle(), 1u);
           },
       .text = "ERR stopped display disconnected"},
      {.name = "the audio, on the audio queue",
       .end =
           [](CaptureRig& r) {
             r.audio.lastStream()->fireStopped(Error(AudioErrc::kConnectionLost));
             EXPECT_EQ(r.queue.runUntilIdle(), 0u);
             EXPECT_EQ(r.audioQueue.runUntilIdle(), 1u);
           },
       .text = "ERR stopped audio server connection lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    runWithFrameHeld(rig, /*withAudio=*/true);
    c.end(rig);
    EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{c.text});
    EXPECT_EQ(rig.exit.codes(), std::vector<int>{3});
  }
}

}  // namespace
}  // namespace sky::test
