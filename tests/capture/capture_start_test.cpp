// The start: what the stream is asked for, READY, and every way the start fails.
#include <gtest/gtest.h>

#include "capture/capture_rig.h"
#include "capture/screen_sample.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

TEST(CaptureStartTest, StartReturnsAtOnceWithTheIdleTimerRunning) {
  CaptureRig rig;
  rig.make();
  rig.capturer->start();
  // The start task is posted, not run: nothing was asked of the platform yet.
  EXPECT_TRUE(rig.screens.contentRequests().empty());
  EXPECT_EQ(rig.tasks.pendingCount(), 1u);
  EXPECT_EQ(rig.queue.activeTimerCount(), 1u);

  rig.tasks.runUntilIdle();
  ASSERT_EQ(rig.screens.contentRequests().size(), 1u);
  EXPECT_FALSE(rig.screens.contentRequests()[0].excludingDesktopWindows);
  EXPECT_TRUE(rig.screens.contentRequests()[0].onScreenWindowsOnly);
  EXPECT_EQ(rig.permissionAsks, 0);
}

TEST(CaptureStartTest, StreamOfTheRequestedDisplayReportsReadyWithTheSize) {
  CaptureRig rig;
  rig.screens.setDisplays({{.displayID = 3, .name = "left"},
                           {.displayID = 7, .name = "first seven"},
                           {.displayID = 7, .name = "second seven"}});
  rig.make({.displayID = 7, .width = 1920, .height = 1080, .fps = 60});
  rig.startRunning();

  EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{"READY 1920x1080"});
  ASSERT_EQ(rig.screens.streams().size(), 1u);
  auto stream = rig.screens.lastStream();
  EXPECT_EQ(stream->filter().display.name, "first seven");
  EXPECT_EQ(stream->startCalls(), 1);
  const StreamConfiguration& c = stream->configuration();
  EXPECT_EQ(c.width, 1920);
  EXPECT_EQ(c.height, 1080);
  EXPECT_EQ(c.minimumFrameInterval.value, 1);
  EXPECT_EQ(c.minimumFrameInterval.timescale, 60);
  EXPECT_EQ(c.pixelFormat, 875704422u);
  EXPECT_FALSE(c.showsCursor);
  EXPECT_EQ(c.queueDepth, 5);
  EXPECT_TRUE(rig.exit.codes().empty());
}

TEST(CaptureStartTest, AudioIsConfiguredAndAddedOnlyWhenSupportedAndRequested) {
  struct Case {
    bool supported;
    bool requested;
  };
  for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string("supported ") + (c.supported ? "yes" : "no") + ", requested " +
                 (c.requested ? "yes" : "no"));
    CaptureRig rig;
    rig.screens.setSupportsAudio(c.supported);
    rig.make({.enableAudio = c.requested});
    rig.startRunning();
    const bool audio = c.supported && c.requested;

    EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{"READY 1280x720"});
    auto stream = rig.screens.lastStream();
    const StreamConfiguration& config = stream->configuration();
    EXPECT_EQ(config.capturesAudio, audio);
    EXPECT_EQ(config.sampleRate, audio ? 48000 : 0);
    EXPECT_EQ(config.channelCount, audio ? 2 : 0);
    auto outputs = stream->outputs();
    ASSERT_EQ(outputs.size(), audio ? 2u : 1u);
    EXPECT_EQ(outputs[0].type, StreamOutputType::kScreen);
    EXPECT_EQ(outputs[0].queue, &rig.queue);
    if (audio) {
      EXPECT_EQ(outputs[1].type, StreamOutputType::kAudio);
      EXPECT_EQ(outputs[1].queue, &rig.audioQueue);
    }
  }
}

struct FailureCase {
  const char* name;
  std::function<void(FakeScreenCapture&)> script;
  bool mayRecord;
  std::string text;
  bool makesStream;
};

TEST(CaptureStartTest, FailuresReportTheDescriptionByPermissionAndExitWith2) {
  const Error failure{.domain = "Fake", .code = 5, .localizedDescription = "the stream said no ✗"};
  const FailureCase cases[] = {
      {.name = "display not found",
       .script = [](FakeScreenCapture& s) { s.setDisplays({{.displayID = 2}}); },
       .mayRecord = true,
       .text = "ERR capture display not found",
       .makesStream = false},
      {.name = "display not found, no permission",
       .script = [](FakeScreenCapture& s) { s.setDisplays({{.displayID = 2}}); },
       .mayRecord = false,
       .text = "ERR noperm display not found",
       .makesStream = false},
      {.name = "no displays at all",
       .script = [](FakeScreenCapture& s) { s.setDisplays({}); },
       .mayRecord = true,
       .text = "ERR capture display not found",
       .makesStream = false},
      {.name = "content answered with nothing",
       .script = [](FakeScreenCapture& s) { s.answerContentWithNothing(); },
       .mayRecord = true,
       .text = "ERR capture display not found",
       .makesStream = false},
      {.name = "content error",
       .script = [&](FakeScreenCapture& s) { s.failContentWith(failure); },
       .mayRecord = true,
       .text = "ERR capture the stream said no ✗",
       .makesStream = false},
      {.name = "content error, no permission",
       .script = [&](FakeScreenCapture& s) { s.failContentWith(failure); },
       .mayRecord = false,
       .text = "ERR noperm the stream said no ✗",
       .makesStream = false},
      {.name = "no stream made",
       .script = [](FakeScreenCapture& s) { s.makeNoStreams(); },
       .mayRecord = true,
       .text = "ERR capture stream unavailable",
       .makesStream = false},
      {.name = "screen output refused",
       .script =
           [&](FakeScreenCapture& s) { s.failAddOutputWith(StreamOutputType::kScreen, failure); },
       .mayRecord = true,
       .text = "ERR capture the stream said no ✗",
       .makesStream = true},
      {.name = "audio output refused",
       .script =
           [&](FakeScreenCapture& s) { s.failAddOutputWith(StreamOutputType::kAudio, failure); },
       .mayRecord = true,
       .text = "ERR capture the stream said no ✗",
       .makesStream = true},
      {.name = "start refused",
       .script = [&](FakeScreenCapture& s) { s.failStartWith(failure); },
       .mayRecord = true,
       .text = "ERR capture the stream said no ✗",
       .makesStream = true},
      {.name = "start refused, no permission",
       .script = [&](FakeScreenCapture& s) { s.failStartWith(failure); },
       .mayRecord = false,
       .text = "ERR noperm the stream said no ✗",
       .makesStream = true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    c.script(rig.screens);
    rig.mayRecordScreen = c.mayRecord;
    rig.make({.enableAudio = true});
    rig.startRunning();

    EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{c.text});
    EXPECT_EQ(rig.exit.codes(), std::vector<int>{2});
    // Asked once, when the failure was reported.
    EXPECT_EQ(rig.permissionAsks, 1);
    ASSERT_EQ(rig.screens.streams().size(), c.makesStream ? 1u : 0u);
    if (c.makesStream) {
      // A stream that did not start is not stopped, and it is never let go
      // from inside one of its own completions; nothing outlives the session.
      auto stream = rig.screens.lastStream();
      EXPECT_EQ(stream->stopCalls(), 0);
      EXPECT_FALSE(stream->releasedInsideCompletion());
      rig.capturer.reset();
      EXPECT_TRUE(stream->released());
    }
  }
}

TEST(CaptureStartTest, FrameStatusIsTheIntegerOfTheFirstAttachmentDictionary) {
  struct Case {
    const char* name;
    std::optional<SampleAttachments> attachments;
    std::optional<int64_t> status;
  };
  const Case cases[] = {
      {.name = "no attachments", .attachments = std::nullopt, .status = std::nullopt},
      {.name = "not dictionaries",
       .attachments = SampleAttachments{.isArrayOfDictionaries = false,
                                        .dictionaries = {{{kFrameInfoStatusKey, int64_t{0}}}}},
       .status = std::nullopt},
      {.name = "empty array", .attachments = SampleAttachments{}, .status = std::nullopt},
      {.name = "no status",
       .attachments = SampleAttachments{.dictionaries = {{{"Other", int64_t{0}}}}},
       .status = std::nullopt},
      {.name = "boolean status",
       .attachments = SampleAttachments{.dictionaries = {{{kFrameInfoStatusKey, false}}}},
       .status = std::nullopt},
      {.name = "float status",
       .attachments = SampleAttachments{.dictionaries = {{{kFrameInfoStatusKey, 0.0}}}},
       .status = std::nullopt},
      {.name = "text status",
       .attachments =
           SampleAttachments{.dictionaries = {{{kFrameInfoStatusKey, std::string("0")}}}},
       .status = std::nullopt},
      {.name = "only the second dictionary has it",
       .attachments = SampleAttachments{.dictionaries = {{}, {{kFrameInfoStatusKey, int64_t{0}}}}},
       .status = std::nullopt},
      {.name = "complete",
       .attachments = SampleAttachments{.dictionaries = {{{kFrameInfoStatusKey, int64_t{0}}}}},
       .status = 0},
      {.name = "idle",
       .attachments = SampleAttachments{.dictionaries = {{{kFrameInfoStatusKey, int64_t{1}}}}},
       .status = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frameStatus(c.attachments), c.status);
  }
}

TEST(CaptureStartTest, SamplesThatAreNoCompleteFrameChangeNothing) {
  auto pixels = std::make_shared<PixelBuffer>();
  SampleBuffer invalid = completeFrameSample(pixels);
  invalid.isValid = false;
  SampleBuffer idle = completeFrameSample(pixels);
  idle.attachments->dictionaries[0][kFrameInfoStatusKey] = int64_t{1};
  SampleBuffer noAttachments = completeFrameSample(pixels);
  noAttachments.attachments.reset();
  SampleBuffer noImage = completeFrameSample(nullptr);
  struct Case {
    const char* name;
    SampleBuffer sample;
    int rawType;
  };
  const Case cases[] = {
      {"invalid", invalid, 0},
      {"idle", idle, 0},
      {"no attachments", noAttachments, 0},
      {"no image buffer", noImage, 0},
      {"unknown output type", completeFrameSample(pixels), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    rig.make();
    rig.startRunning();
    // Held, with a newer frame declined: the pacing fields are all set.
    rig.at(250ms, [&] { rig.deliverFrame(); });
    rig.at(260ms, [&] { rig.onQueue([&] { rig.capturer->encodeNow(); }); });
    rig.at(270ms, [&] { rig.deliverFrame(); });
    rig.at(280ms, [&] { rig.onQueue([&] { rig.capturer->skip(); }); });
    const PacingSnapshot before = rig.pacing();
    rig.takeMessages();

    ASSERT_TRUE(
        rig.screens.lastStream()->deliverAs(StreamOutputType::kScreen, c.rawType, c.sample));
    rig.queue.runUntilIdle();
    EXPECT_EQ(rig.pacing(), before);
    EXPECT_TRUE(rig.takeMessages().empty());
    // The frame held is still the earlier one.
    rig.onQueue([&] { rig.capturer->encodeNow(); });
    EXPECT_NE(rig.session()->frames().back().pixels, pixels);
  }
}

TEST(CaptureStartTest, AudioSamplesAreSentFromTheAudioQueue) {
  CaptureRig rig;
  rig.make({.enableAudio = true});
  rig.startRunning();
  rig.takeMessages();

  const float left[] = {1.0f, -0.5f};
  const float right[] = {0.5f, -1.0f};
  SampleBuffer audio{
      .audioFormat = AudioStreamDescription{.sampleRate = 48000, .channelsPerFrame = 2},
      .pcm = PcmView{.channels = {left, right}, .stride = 1, .frameLength = 2}};
  SampleBuffer invalid = audio;
  invalid.isValid = false;
  auto stream = rig.screens.lastStream();
  ASSERT_TRUE(stream->deliver(StreamOutputType::kAudio, invalid));
  ASSERT_TRUE(stream->deliver(StreamOutputType::kAudio, audio));
  EXPECT_EQ(rig.queue.runUntilIdle(), 0u);
  EXPECT_EQ(rig.audioQueue.runUntilIdle(), 2u);

  auto messages = rig.takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 4);
  EXPECT_EQ(messages[0].payload, std::string("\x80\xBB\x00\x00\x02\x00\x10\x00"
                                             "\xFF\x7F\xFF\x3F"
                                             "\x01\xC0\x01\x80",
                                             16));
  // Audio touches no pacing state.
  EXPECT_FALSE(rig.pacing().hasLatest);
}

}  // namespace
}  // namespace sky::test
