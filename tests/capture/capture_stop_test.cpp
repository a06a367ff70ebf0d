// The ends that belong to the session: Q, and a source that stops on its own.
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

TEST(CaptureStopTest, QStopsTheStreamAndExitsWith0WhenItConfirms) {
  CaptureRig rig;
  runWithFrameHeld(rig);
  rig.onQueue([&] { rig.capturer->stop(); });
  EXPECT_EQ(rig.queue.activeTimerCount(), 0u);
  EXPECT_TRUE(rig.exit.codes().empty()) << "the stop runs in its task, not on the queue";

  rig.tasks.runUntilIdle();
  EXPECT_EQ(rig.screens.lastStream()->stopCalls(), 1);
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

TEST(CaptureStopTest, QStopsTheScreenThenTheAudioThenExitsWith0) {
  CaptureRig rig;
  rig.screens.holdStopCompletion();
  runWithFrameHeld(rig, /*withAudio=*/true);
  auto screen = rig.screens.lastStream();
  auto audio = rig.audio.lastSource();
  rig.onQueue([&] { rig.capturer->stop(); });
  rig.tasks.runUntilIdle();
  EXPECT_EQ(screen->stopCalls(), 1);
  EXPECT_EQ(audio->stopCalls(), 0);

  ASSERT_TRUE(screen->completeStop());
  EXPECT_EQ(audio->stopCalls(), 1);
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
  EXPECT_FALSE(screen->releasedInsideCompletion());
  EXPECT_FALSE(audio->releasedInsideCompletion());
}

TEST(CaptureStopTest, AStreamThatNeverConfirmsIsCutOffAfterOneSecond) {
  CaptureRig rig;
  rig.screens.holdStopCompletion();
  runWithFrameHeld(rig);
  rig.onQueue([&] { rig.capturer->stop(); });
  rig.tasks.runUntilIdle();
  EXPECT_EQ(rig.screens.lastStream()->stopCalls(), 1);

  rig.tasks.advanceBy(1s - 1ns);
  EXPECT_TRUE(rig.exit.codes().empty());
  rig.tasks.advanceBy(1ns);
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
  EXPECT_TRUE(infoTextsOf(rig.takeMessages()).empty());
}

TEST(CaptureStopTest, AnErrorFromStoppingIsSwallowed) {
  CaptureRig rig;
  rig.screens.failStopWith(Error(X11Errc::kConnectionLost));
  rig.audio.failStopWith(Error(AudioErrc::kConnectionLost));
  runWithFrameHeld(rig, /*withAudio=*/true);
  rig.onQueue([&] { rig.capturer->stop(); });
  rig.tasks.runUntilIdle();
  EXPECT_EQ(rig.audio.lastSource()->stopCalls(), 1);
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
  EXPECT_TRUE(rig.takeMessages().empty());
}

TEST(CaptureStopTest, QBeforeTheStreamIsStoredExitsAtOnceWithoutStoppingAnything) {
  CaptureRig rig;
  rig.screens.holdStartCompletion();
  rig.make({.enableAudio = true});
  rig.capturer->start();
  rig.tasks.runUntilIdle();  // the start task waits for the stream to start
  ASSERT_EQ(rig.screens.lastStream()->startCalls(), 1);

  rig.onQueue([&] { rig.capturer->stop(); });
  rig.tasks.runUntilIdle();
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
  EXPECT_EQ(rig.screens.lastStream()->stopCalls(), 0);
  EXPECT_EQ(rig.audio.lastSource()->stopCalls(), 0);
}

TEST(CaptureStopTest, ASecondQFindsNoStreamAndExitsAtOnce) {
  CaptureRig rig;
  rig.screens.holdStopCompletion();
  runWithFrameHeld(rig);
  rig.onQueue([&] { rig.capturer->stop(); });
  rig.tasks.runUntilIdle();
  EXPECT_TRUE(rig.exit.codes().empty());

  rig.onQueue([&] { rig.capturer->stop(); });
  rig.tasks.runUntilIdle();
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
  EXPECT_EQ(rig.screens.lastStream()->stopCalls(), 1);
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
             r.audio.lastSource()->fireStopped(Error(AudioErrc::kConnectionLost));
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
