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
  // Exactly one task waits, and the timer below is already active, so start() arms it itself and
  // does not leave that to the task.
  EXPECT_EQ(rig.tasks.pendingCount(), 1u);
  EXPECT_EQ(rig.queue.activeTimerCount(), 1u);

  rig.tasks.runUntilIdle();
  EXPECT_EQ(rig.screens.listCalls(), 1);
  // A start that succeeds never asks about the permission; the failure cases below ask once.
  EXPECT_EQ(rig.permissionAsks, 0);
}

TEST(CaptureStartTest, StreamOfTheRequestedDisplayReportsReadyWithTheSize) {
  CaptureRig rig;
  // Two displays share the id 7, so the name shows which one was taken: the first match in list
  // order.
  rig.screens.setDisplays({{.id = 3, .name = "left"},
                           {.id = 7, .name = "first seven"},
                           {.id = 7, .name = "second seven"}});
  rig.make({.displayID = 7, .width = 1920, .height = 1080, .fps = 60});
  rig.startRunning();

  EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{"READY 1920x1080"});
  ASSERT_EQ(rig.screens.streams().size(), 1u);
  auto stream = rig.screens.lastStream();
  EXPECT_EQ(stream->display().name, "first seven");
  // The size and rate come from the settings; the displays listed above give neither.
  EXPECT_EQ(stream->config().size, (Size{1920, 1080}));
  EXPECT_EQ(stream->config().fps, 60);
  EXPECT_EQ(stream->config().poolDepth, 4);
  EXPECT_EQ(stream->queue(), &rig.queue);
  // Audio was not requested here, so the source was left alone although the platform has one.
  EXPECT_TRUE(rig.audio.streams().empty());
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
    // Has to happen before make(), which hands the pointer to the Capturer.
    if (!c.platformHasAudio) rig.audioSource = nullptr;
    rig.make({.enableAudio = c.requested});
    rig.startRunning();

    // Requested audio that the platform lacks is no failure: READY comes in all four cases.
    EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{"READY 1280x720"});
    auto streams = rig.audio.streams();
    ASSERT_EQ(streams.size(), c.platformHasAudio && c.requested ? 1u : 0u);
    // Three of the four cases open no stream and have nothing more to check; going on would index
    // an empty list.
    if (streams.empty()) continue;
    EXPECT_EQ(streams[0]->config().sampleRate, 48000);
    EXPECT_EQ(streams[0]->config().channelCount, 2);
    EXPECT_EQ(streams[0]->queue(), &rig.audioQueue);
    EXPECT_FALSE(streams[0]->released());
  }
}

// One way to fail. The defaults fit a start that got as far as opening both sources; a case that
// stops earlier lowers the counts.
struct FailureCase {
  const char* name;
  std::function<void(CaptureRig&)> script;
  bool mayRecord = true;
  std::string text;
  int screenOpens = 1;  // opens asked of the screen source
  int audioOpens = 1;   // opens asked of the audio source
};

// The open counts trace the order of a start: displays are listed first, then audio is opened,
// then the screen. A listing failure gives 0 and 0, refused audio gives 0 screen opens and 1 audio
// open, and a refused screen gives 1 and 1.
TEST(CaptureStartTest, FailuresReportTheTextByPermissionAndExitWith2WithNothingLeftRunning) {
  // The detail is appended to the code's own text, and its non-ASCII character must reach the host
  // unchanged.
  const Error failure(X11Errc::kConnectionLost, ": the stream said no ✗");
  const FailureCase cases[] = {
      {.name = "display not found",
       .script = [](CaptureRig& r) { r.screens.setDisplays({{.id = 2}}); },
       .text = "ERR capture display not found",
       .screenOpens = 0,
       .audioOpens = 0},
      {.name = "display not found, no permission",
       .script = [](CaptureRig& r) { r.screens.setDisplays({{.id = 2}}); },
       .mayRecord = false,
       .text = "ERR noperm display not found",
       .screenOpens = 0,
       .audioOpens = 0},
      {.name = "no displays at all",
       .script = [](CaptureRig& r) { r.screens.setDisplays({}); },
       .text = "ERR capture display not found",
       .screenOpens = 0,
       .audioOpens = 0},
      {.name = "displays cannot be listed",
       .script = [&](CaptureRig& r) { r.screens.failListingWith(failure); },
       .text = "ERR capture X server connection lost: the stream said no ✗",
       .screenOpens = 0,
       .audioOpens = 0},
      {.name = "displays cannot be listed, no permission",
       .script = [&](CaptureRig& r) { r.screens.failListingWith(failure); },
       .mayRecord = false,
       .text = "ERR noperm X server connection lost: the stream said no ✗",
       .screenOpens = 0,
       .audioOpens = 0},
      {.name = "audio refused: the screen is never asked",
       .script =
           [](CaptureRig& r) {
             // Audio that exists but cannot be opened fails the whole start, unlike a platform
             // without audio, which starts without it.
             r.audio.failOpenWith(Error(AudioErrc::kServerUnreachable, ": Connection refused"));
           },
       .text = "ERR capture audio server unreachable: Connection refused",
       .screenOpens = 0},
      {.name = "screen refused after the audio opened",
       .script = [&](CaptureRig& r) { r.screens.failOpenWith(failure); },
       .text = "ERR capture X server connection lost: the stream said no ✗"},
      {.name = "screen refused, no audio",
       .script =
           [&](CaptureRig& r) {
             r.screens.failOpenWith(failure);
             // Every case requests audio, so taking the source away is what makes this one run
             // without it.
             r.audioSource = nullptr;
           },
       .mayRecord = false,
       .text = "ERR noperm X server connection lost: the stream said no ✗",
       .audioOpens = 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    // The script runs before make() because it may replace a source that make() passes on.
    c.script(rig);
    rig.mayRecordScreen = c.mayRecord;
    rig.make({.enableAudio = true});
    rig.startRunning();

    // Compares the whole list, so a READY before the error, or a second error, would fail too.
    EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{c.text});
    EXPECT_EQ(rig.exit.codes(), std::vector<int>{2});
    // Asked once, when the failure was reported.
    EXPECT_EQ(rig.permissionAsks, 1);
    EXPECT_EQ(rig.screens.openCalls(), c.screenOpens);
    EXPECT_EQ(rig.audio.openCalls(), c.audioOpens);
    // A failed start leaves nothing running: what did open is already gone.
    for (const auto& stream : rig.audio.streams()) EXPECT_TRUE(stream->released());
    // The audio loop above also passes when no stream was opened; the open counts tell these cases
    // apart.
    EXPECT_TRUE(rig.screens.streams().empty());
  }
}

// A backend that knows why it failed decides the text against the permission
// state: a refusal is "noperm" though something was granted before, and a
// desktop that cannot cast is "capture" though nothing was.
TEST(CaptureStartTest, AnErrorThatKnowsItsCauseOverridesThePermissionState) {
  // Each row sets the permission against the expected prefix: the refusals have it granted and the
  // others have it denied. A text chosen by permission alone would get every row wrong.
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
    // The error settles the prefix by itself, so the permission is not even asked, while the
    // errors in the test above cost one question.
    EXPECT_EQ(rig.permissionAsks, 0);
  }
}

TEST(CaptureStartTest, AFailedScreenIsReportedOnlyOnceTheAudioIsGone) {
  CaptureRig rig;
  rig.screens.failOpenWith(Error(X11Errc::kDisplayDisconnected));
  // Placeholders that the release callback overwrites. Finding both lists empty afterwards proves
  // two things: the audio was released, and at that moment nothing had been written and no exit
  // requested.
  std::vector<std::string> textsAtRelease{"not released"};
  std::vector<int> exitsAtRelease{-1};
  rig.audio.whenReleased([&] {
    // Reads with out.all(), which does not mark messages as taken, so the takeMessages() below
    // still sees everything.
    textsAtRelease = infoTextsOf(rig.out.all());
    exitsAtRelease = rig.exit.codes();
  });
  rig.make({.enableAudio = true});
  rig.startRunning();

  EXPECT_TRUE(textsAtRelease.empty());
  EXPECT_TRUE(exitsAtRelease.empty());
  EXPECT_EQ(infoTextsOf(rig.takeMessages()),
            std::vector<std::string>{"ERR capture display disconnected"});
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{2});
}

TEST(CaptureStartTest, AudioBuffersAreWrittenFromTheAudioQueueAndTouchNoPacing) {
  CaptureRig rig;
  rig.make({.enableAudio = true});
  rig.startRunning();
  // Drops the READY, so that the counts below are of audio messages alone.
  rig.takeMessages();

  const float left[] = {1.0f, -0.5f};
  const float right[] = {0.5f, -1.0f};
  // The buffer only points at the two arrays and has no storage to keep them alive; they are
  // locals that outlast the queue's run below.
  const AudioBuffer stereo{.sampleRate = 48000,
                           .channelCount = 2,
                           .pcm = {.channels = {left, right}, .stride = 1, .frameLength = 2}};
  AudioBuffer empty = stereo;
  empty.pcm.frameLength = 0;
  auto stream = rig.audio.lastStream();
  // The empty buffer goes first and must leave no trace: one task runs and one message comes out,
  // both for the stereo buffer.
  stream->deliver(empty);
  stream->deliver(stereo);
  EXPECT_TRUE(rig.takeMessages().empty())
      << "written from the audio queue, not the stream's thread";
  // Nothing was posted to the capture queue, so audio cannot delay the frames there.
  EXPECT_EQ(rig.queue.runUntilIdle(), 0u);
  EXPECT_EQ(rig.audioQueue.runUntilIdle(), 1u) << "one task writes what waits";

  auto messages = rig.takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 4);
  // Little-endian: 80 BB 00 00 is 48000, then come 2 channels and 16, two bytes each. The samples
  // follow interleaved, left before right: 1.0 gives 32767 (FF 7F), 0.5 gives 16383 (FF 3F), -0.5
  // gives -16383 (01 C0) and -1.0 gives -32767 (01 80). The length 16 is passed because the
  // payload contains zero bytes, which would otherwise end the string early.
  EXPECT_EQ(messages[0].payload, std::string("\x80\xBB\x00\x00\x02\x00\x10\x00"
                                             "\xFF\x7F\xFF\x3F"
                                             "\x01\xC0\x01\x80",
                                             16));
  // An audio buffer must not count as a captured frame, so pacing still has no latest one.
  EXPECT_FALSE(rig.pacing().hasLatest);
}

}  // namespace
}  // namespace sky::test
