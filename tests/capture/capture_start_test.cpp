// The start: what the sources are asked for, READY, and every way the start fails.
#include <gtest/gtest.h>

#include "capture/capture_rig.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

TEST(CaptureStartTest, StartReturnsAtOnceWithTheIdleTimerRunning) {
  CaptureRig rig;
  rig.make();
  rig.capturer->start();
  // The start task is posted, not run: nothing was asked of the platform yet.
  EXPECT_EQ(rig.screens.listCalls(), 0);
  EXPECT_EQ(rig.tasks.pendingCount(), 1u);
  EXPECT_EQ(rig.queue.activeTimerCount(), 1u);

  rig.tasks.runUntilIdle();
  EXPECT_EQ(rig.screens.listCalls(), 1);
  EXPECT_EQ(rig.permissionAsks, 0);
}

TEST(CaptureStartTest, StreamOfTheRequestedDisplayReportsReadyWithTheSize) {
  CaptureRig rig;
  rig.screens.setDisplays({{.id = 3, .name = "left"},
                           {.id = 7, .name = "first seven"},
                           {.id = 7, .name = "second seven"}});
  rig.make({.displayID = 7, .width = 1920, .height = 1080, .fps = 60});
  rig.startRunning();

  EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{"READY 1920x1080"});
  ASSERT_EQ(rig.screens.streams().size(), 1u);
  auto stream = rig.screens.lastStream();
  EXPECT_EQ(stream->display().name, "first seven");
  EXPECT_EQ(stream->startCalls(), 1);
  EXPECT_EQ(stream->config().size, (Size{1920, 1080}));
  EXPECT_EQ(stream->config().fps, 60);
  EXPECT_EQ(stream->config().poolDepth, 4);
  EXPECT_EQ(stream->queue(), &rig.queue);
  EXPECT_TRUE(rig.audio.sources().empty());
  EXPECT_TRUE(rig.exit.codes().empty());
}

TEST(CaptureStartTest, AudioIsOpenedOnlyWhenThePlatformHasItAndItIsRequested) {
  struct Case {
    bool platformHasAudio;
    bool requested;
  };
  for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string("platform audio ") + (c.platformHasAudio ? "yes" : "no") +
                 ", requested " + (c.requested ? "yes" : "no"));
    CaptureRig rig;
    if (!c.platformHasAudio) rig.audioSystem = nullptr;
    rig.make({.enableAudio = c.requested});
    rig.startRunning();

    EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{"READY 1280x720"});
    auto sources = rig.audio.sources();
    ASSERT_EQ(sources.size(), c.platformHasAudio && c.requested ? 1u : 0u);
    if (sources.empty()) continue;
    EXPECT_EQ(sources[0]->config().sampleRate, 48000);
    EXPECT_EQ(sources[0]->config().channelCount, 2);
    EXPECT_EQ(sources[0]->queue(), &rig.audioQueue);
    EXPECT_EQ(sources[0]->startCalls(), 1);
  }
}

TEST(CaptureStartTest, TheAudioStartsFirstAndTheScreenOnlyOnceItHas) {
  CaptureRig rig;
  rig.audio.holdStartCompletion();
  rig.make({.enableAudio = true});
  rig.startRunning();
  ASSERT_EQ(rig.audio.lastSource()->startCalls(), 1);
  EXPECT_EQ(rig.screens.lastStream()->startCalls(), 0);
  EXPECT_TRUE(rig.takeMessages().empty());

  ASSERT_TRUE(rig.audio.lastSource()->completeStart());
  EXPECT_EQ(rig.screens.lastStream()->startCalls(), 1);
  EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{"READY 1280x720"});
}

struct FailureCase {
  const char* name;
  std::function<void(CaptureRig&)> script;
  bool mayRecord = true;
  std::string text;
  size_t streams = 1;       // screen streams opened
  size_t audioSources = 1;  // audio sources opened
  int audioStops = 0;       // the audio stopped again after the screen failed
};

TEST(CaptureStartTest, FailuresReportTheTextByPermissionAndExitWith2) {
  const Error failure(X11Errc::kConnectionLost, ": the stream said no ✗");
  const FailureCase cases[] = {
      {.name = "display not found",
       .script = [](CaptureRig& r) { r.screens.setDisplays({{.id = 2}}); },
       .text = "ERR capture display not found",
       .streams = 0,
       .audioSources = 0},
      {.name = "display not found, no permission",
       .script = [](CaptureRig& r) { r.screens.setDisplays({{.id = 2}}); },
       .mayRecord = false,
       .text = "ERR noperm display not found",
       .streams = 0,
       .audioSources = 0},
      {.name = "no displays at all",
       .script = [](CaptureRig& r) { r.screens.setDisplays({}); },
       .text = "ERR capture display not found",
       .streams = 0,
       .audioSources = 0},
      {.name = "displays cannot be listed",
       .script = [&](CaptureRig& r) { r.screens.failListingWith(failure); },
       .text = "ERR capture X server connection lost: the stream said no ✗",
       .streams = 0,
       .audioSources = 0},
      {.name = "displays cannot be listed, no permission",
       .script = [&](CaptureRig& r) { r.screens.failListingWith(failure); },
       .mayRecord = false,
       .text = "ERR noperm X server connection lost: the stream said no ✗",
       .streams = 0,
       .audioSources = 0},
      {.name = "no stream opened",
       .script = [](CaptureRig& r) { r.screens.openNoStreams(); },
       .text = "ERR capture stream unavailable",
       .streams = 0,
       .audioSources = 0},
      {.name = "no audio source opened",
       .script = [](CaptureRig& r) { r.audio.openNothing(); },
       .text = "ERR capture cannot record system audio",
       .audioSources = 0},
      {.name = "audio start refused",
       .script =
           [](CaptureRig& r) {
             r.audio.failStartWith(Error(AudioErrc::kServerUnreachable, ": Connection refused"));
           },
       .text = "ERR capture audio server unreachable: Connection refused"},
      {.name = "screen start refused after the audio started",
       .script = [&](CaptureRig& r) { r.screens.failStartWith(failure); },
       .text = "ERR capture X server connection lost: the stream said no ✗",
       .audioStops = 1},
      {.name = "screen start refused, no audio",
       .script =
           [&](CaptureRig& r) {
             r.screens.failStartWith(failure);
             r.audioSystem = nullptr;
           },
       .mayRecord = false,
       .text = "ERR noperm X server connection lost: the stream said no ✗",
       .audioSources = 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    c.script(rig);
    rig.mayRecordScreen = c.mayRecord;
    rig.make({.enableAudio = true});
    rig.startRunning();

    EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{c.text});
    EXPECT_EQ(rig.exit.codes(), std::vector<int>{2});
    // Asked once, when the failure was reported.
    EXPECT_EQ(rig.permissionAsks, 1);
    auto streams = rig.screens.streams();
    auto sources = rig.audio.sources();
    ASSERT_EQ(streams.size(), c.streams);
    ASSERT_EQ(sources.size(), c.audioSources);
    if (!sources.empty()) {
      EXPECT_EQ(sources[0]->stopCalls(), c.audioStops);
    }
    // A source that did not start is not stopped, and none is let go from
    // inside one of its own completions; nothing outlives the session.
    std::vector<std::shared_ptr<ScriptedStartStop>> opened(streams.begin(), streams.end());
    opened.insert(opened.end(), sources.begin(), sources.end());
    if (!streams.empty()) {
      EXPECT_EQ(streams[0]->stopCalls(), 0);
    }
    for (const auto& source : opened) EXPECT_FALSE(source->releasedInsideCompletion());
    rig.capturer.reset();
    for (const auto& source : opened) EXPECT_TRUE(source->released());
  }
}

// A backend that knows why it failed decides the text against the permission
// state: a refusal is "noperm" though something was granted before, and a
// desktop that cannot cast is "capture" though nothing was.
TEST(CaptureStartTest, AnErrorThatKnowsItsCauseOverridesThePermissionState) {
  const struct {
    Error error;
    bool mayRecord;
    std::string text;
  } cases[] = {
      {Error(PipeWireErrc::kScreenCastRefused), true, "ERR noperm the screen cast was refused"},
      {Error(PipeWireErrc::kDialogUnanswered), true,
       "ERR noperm the screen-cast dialog was not answered"},
      {Error(PipeWireErrc::kPortalFailed, ": it answered 2 to Start"), false,
       "ERR capture the desktop portal failed: it answered 2 to Start"},
      {Error(PipeWireErrc::kPortalBusy, ": another start of ours held it for 15 s"), false,
       "ERR capture the desktop portal is busy: another start of ours held it for 15 s"},
      {Error(CaptureErrc::kNoDesktopScreenCapture), false,
       "ERR capture screen capture unavailable on this desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CaptureRig rig;
    rig.screens.failListingWith(c.error);
    rig.mayRecordScreen = c.mayRecord;
    rig.make({});
    rig.startRunning();
    EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{c.text});
    EXPECT_EQ(rig.exit.codes(), std::vector<int>{2});
    EXPECT_EQ(rig.permissionAsks, 0);
  }
}

TEST(CaptureStartTest, AFailedScreenIsReportedOnlyOnceTheAudioHasStoppedAgain) {
  CaptureRig rig;
  rig.screens.failStartWith(Error(X11Errc::kDisplayDisconnected));
  rig.audio.holdStopCompletion();
  rig.make({.enableAudio = true});
  rig.startRunning();
  auto audio = rig.audio.lastSource();
  ASSERT_EQ(audio->stopCalls(), 1);
  EXPECT_TRUE(rig.takeMessages().empty());
  EXPECT_TRUE(rig.exit.codes().empty());

  ASSERT_TRUE(audio->completeStop(Error(AudioErrc::kConnectionLost)));
  EXPECT_EQ(infoTextsOf(rig.takeMessages()),
            std::vector<std::string>{"ERR capture display disconnected"});
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{2});
}

TEST(CaptureStartTest, AudioBuffersAreWrittenFromTheAudioQueueAndTouchNoPacing) {
  CaptureRig rig;
  rig.make({.enableAudio = true});
  rig.startRunning();
  rig.takeMessages();

  const float left[] = {1.0f, -0.5f};
  const float right[] = {0.5f, -1.0f};
  const AudioBuffer stereo{.sampleRate = 48000,
                           .channelCount = 2,
                           .pcm = {.channels = {left, right}, .stride = 1, .frameLength = 2}};
  AudioBuffer empty = stereo;
  empty.pcm.frameLength = 0;
  auto source = rig.audio.lastSource();
  source->deliver(empty);
  source->deliver(stereo);
  EXPECT_TRUE(rig.takeMessages().empty())
      << "written from the audio queue, not the source's thread";
  EXPECT_EQ(rig.queue.runUntilIdle(), 0u);
  EXPECT_EQ(rig.audioQueue.runUntilIdle(), 1u) << "one task writes what waits";

  auto messages = rig.takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 4);
  EXPECT_EQ(messages[0].payload, std::string("\x80\xBB\x00\x00\x02\x00\x10\x00"
                                             "\xFF\x7F\xFF\x3F"
                                             "\x01\xC0\x01\x80",
                                             16));
  EXPECT_FALSE(rig.pacing().hasLatest);
}

}  // namespace
}  // namespace sky::test
