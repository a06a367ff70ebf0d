// What the host keeps of a capture: counts, the notice-to-video latencies
// and the summary.
#include "host/capture_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/capture_summary.h"

namespace sky::host {
namespace {

using ::testing::HasSubstr;

// The recorder works in nanoseconds; the tests write times in milliseconds and multiply by this.
constexpr uint64_t kMs = 1'000'000;

// A payload is the key-frame flag followed by six bytes of Annex B video, a start code and the
// start of a slice. The flag is not part of the video bytes counted, so three such frames make 18.
SkfMessage video(bool key) {
  if (key) return {SkfType::kVideo, {1, 0, 0, 0, 1, 0x65, 0x88}};
  return {SkfType::kVideo, {0, 0, 0, 0, 1, 0x41, 0x9A}};
}

SkfMessage info(std::string_view text) { return {SkfType::kInfo, {text.begin(), text.end()}}; }

// The time is that of the notice being answered, not of the answer, which onAnswer takes
// separately.
NoticeAnswerer::Answer encode(uint64_t noticeMs) { return {'E', noticeMs * kMs}; }

// The value at rank p% of the count, rounded up, in sorted order. For four values p50 is rank 2
// and p95 is 3.8, so rank 4; for twenty p95 is rank 19. Rank 0 is taken as the first value, an
// empty list gives 0, and the input need not be sorted.
TEST(PercentileTest, NearestRank) {
  struct Case {
    std::vector<uint64_t> values;
    double p;
    uint64_t expected;
  };
  const std::vector<Case> cases = {
      {{}, 50, 0},
      {{7}, 95, 7},
      {{4, 1, 3, 2}, 50, 2},
      {{4, 1, 3, 2}, 95, 4},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 95, 19},
      {{5, 1}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values) + " p" + std::to_string(c.p));
    EXPECT_EQ(percentileOf(c.values, c.p), c.expected);
  }
}

// Videos are matched to encodes in the order the encodes were answered, while several are under
// way. Timing from the newest notice instead would give 10 ms and 5 ms for the first two frames,
// not 30 and 25.
TEST(CaptureRecorderTest, EachVideoIsTimedFromTheNoticeItsEncodeAnswered) {
  CaptureRecorder recorder;
  recorder.onMessage({SkfType::kNotice, {}}, 100 * kMs);
  recorder.onAnswer(encode(100), 101 * kMs);
  recorder.onMessage({SkfType::kNotice, {}}, 110 * kMs);
  // A skip brings no video, so it must not take a place among the encodes waiting for one.
  recorder.onAnswer({'S', 110 * kMs}, 111 * kMs);
  recorder.onMessage({SkfType::kNotice, {}}, 120 * kMs);
  recorder.onAnswer(encode(120), 121 * kMs);
  recorder.onMessage(video(true), 130 * kMs);  // answers the notice at 100
  recorder.onMessage({SkfType::kNotice, {}}, 140 * kMs);
  recorder.onAnswer(encode(140), 141 * kMs);
  recorder.onMessage(video(false), 145 * kMs);  // the notice at 120
  // A failed submission: the encode of the notice at 140 brings no frame.
  recorder.onMessage(info("ERR encode -12902"), 150 * kMs);
  // Had the failed encode stayed in the queue, the video at 170 would be timed from 140 and come
  // out as 30 ms, not 10.
  recorder.onMessage({SkfType::kNotice, {}}, 160 * kMs);
  recorder.onAnswer(encode(160), 161 * kMs);
  recorder.onMessage(video(true), 170 * kMs);  // the notice at 160

  const CaptureTotals t = recorder.totals();
  EXPECT_EQ(t.frames, 3u);
  EXPECT_EQ(t.keyFrames, 2u);
  EXPECT_EQ(t.videoBytes, 18u);
  EXPECT_EQ(t.notices, 5u);
  EXPECT_EQ(t.encodes, 4u);
  EXPECT_EQ(t.skips, 1u);
  EXPECT_EQ(t.latenciesNs, (std::vector<uint64_t>{30 * kMs, 25 * kMs, 10 * kMs}));
  EXPECT_EQ(t.firstVideoNs, 130 * kMs);
  EXPECT_EQ(t.lastVideoNs, 170 * kMs);
  // Passing false leaves out the list of latencies, though the recorder has three.
  EXPECT_TRUE(recorder.totals(false).latenciesNs.empty());
}

TEST(CaptureRecorderTest, TheLiveLatencyIsTheMedianOfTheNewestFramesOnly) {
  CaptureRecorder recorder;
  EXPECT_EQ(recorder.totals(false).recentLatencyP50Ns, 0u);
  // First a slow stretch of 100 ms a frame, then as many frames as the window
  // holds at 10 ms: the window has forgotten the slow ones, the run has not.
  uint64_t now = 0;
  // Each step of 200 ms is longer than either latency used, so a frame's video arrives before the
  // next notice and one encode at most is waiting.
  auto frameAfter = [&](uint64_t latencyMs) {
    recorder.onMessage({SkfType::kNotice, {}}, now * kMs);
    recorder.onAnswer(encode(now), now * kMs);
    recorder.onMessage(video(false), (now + latencyMs) * kMs);
    now += 200;
  };
  for (int i = 0; i < 50; ++i) frameAfter(100);
  EXPECT_EQ(recorder.totals(false).recentLatencyP50Ns, 100 * kMs);
  // Exactly one window's worth of fast frames, the fewest that push out every slow one.
  for (size_t i = 0; i < CaptureRecorder::kRecentLatencies; ++i) frameAfter(10);
  const CaptureTotals t = recorder.totals();
  EXPECT_EQ(t.recentLatencyP50Ns, 10 * kMs);
  EXPECT_EQ(t.latenciesNs.size(), 50 + CaptureRecorder::kRecentLatencies);
}

TEST(CaptureRecorderTest, InvalidPayloadsAreCountedAndTheFirstIsNamed) {
  CaptureRecorder recorder;
  // The third value is the message's offset in the stream, which the text about the first invalid
  // payload repeats.
  recorder.onMessage({SkfType::kVideo, {9, 0}, 40}, 1);
  // Differs from the next payload only in its channel count, 1 against 2, and is refused for it.
  // The next one holds four bytes of 16-bit stereo, which is one audio frame, at 0xBB80 = 48000
  // Hz.
  recorder.onMessage({SkfType::kAudio, {0x80, 0xBB, 0, 0, 1, 0, 16, 0, 0, 0, 0, 0}, 60}, 2);
  recorder.onMessage({SkfType::kAudio, {0x80, 0xBB, 0, 0, 2, 0, 16, 0, 0, 0, 0, 0}, 80}, 3);
  const CaptureTotals t = recorder.totals();
  EXPECT_EQ(t.invalidPayloads, 2u);
  // The audio payload at 60 is counted as invalid as well, but does not replace the text of the
  // first.
  EXPECT_EQ(t.firstInvalidPayload, "video at offset 40: key-frame flag is 9, not 0 or 1");
  EXPECT_EQ(t.frames, 1u);  // still a frame received
  EXPECT_EQ(t.keyFrames, 0u);
  EXPECT_EQ(t.audioPackets, 1u);
  EXPECT_EQ(t.audioFrames, 1u);
  EXPECT_EQ(t.audioRate, 48000);
}

TEST(CaptureRecorderTest, KeepsTheLastInfoTextsAndCountsThemAll) {
  CaptureRecorder recorder;
  for (int i = 0; i < 40; ++i) recorder.onMessage(info("ERR encode " + std::to_string(i)), 1);
  const CaptureTotals t = recorder.totals();
  EXPECT_EQ(t.infoCount, 40u);
  // An assertion that stops the test, since front() and back() below need a list that is not
  // empty.
  ASSERT_EQ(t.lastInfoTexts.size(), CaptureRecorder::kKeptInfoTexts);
  // Texts 8 to 39 are 32 texts, so this line depends on the value of kKeptInfoTexts and must
  // change with it.
  EXPECT_EQ(t.lastInfoTexts.front(), "ERR encode 8");
  EXPECT_EQ(t.lastInfoTexts.back(), "ERR encode 39");
}

TEST(CaptureSummaryTest, RatesAreOverTheVideoSpanAndAbsentValuesAreNull) {
  CaptureTotals t;
  t.frames = 30;
  t.keyFrames = 1;
  t.videoBytes = 250'000;
  // The two times lie 0.9 s apart, yet the expected video span is 1.000 s and the rates are taken
  // over that; over 0.9 s the fps would be 33.33.
  t.firstVideoNs = 1000 * kMs;
  t.lastVideoNs = 1900 * kMs;
  // Out of order on purpose: sorted they are 4, 5, 6, so p50 is rank 2 and p95 rank 3.
  t.latenciesNs = {4 * kMs, 6 * kMs, 5 * kMs};
  t.lastInfoTexts = {"READY 1280x720"};
  CaptureRun run{.helper = "/h",
                 .helperArguments = {"1", "-5"},
                 .policy = "E",
                 .startNs = 500 * kMs,
                 .endNs = 2000 * kMs,
                 .status = ExitStatus{.code = 0}};
  const std::string json = captureSummaryJson(t, run);
  // The newline and the two spaces tie each key to its own line at the outer level of the JSON, so
  // a match inside another value does not count.
  EXPECT_THAT(json, HasSubstr("\n  \"arguments\": [\"1\", \"-5\"],\n"));
  EXPECT_THAT(json, HasSubstr("\n  \"seconds\": 1.500,\n"));
  EXPECT_THAT(json, HasSubstr("\n  \"video_seconds\": 1.000,\n"));
  EXPECT_THAT(json, HasSubstr("\n  \"fps\": 30.00,\n"));
  // 250,000 bytes are 2,000,000 bits, over 1.000 s.
  EXPECT_THAT(json, HasSubstr("\n  \"kbit_per_s\": 2000.0,\n"));
  EXPECT_THAT(json,
              HasSubstr("\n  \"latency_ms\": {\"count\": 3, \"p50\": 5.000, \"p95\": 6.000},\n"));
  EXPECT_THAT(json, HasSubstr("\n  \"exit_code\": 0,\n  \"exit_signal\": null,\n"));
  EXPECT_THAT(json, HasSubstr("\n  \"stream_error\": null,\n"));
  EXPECT_THAT(json, HasSubstr("\n  \"info\": [\"READY 1280x720\"],\n"));

  // For a run ended by a signal the code of -1 must not reach the summary: the exit code is null
  // and the signal is given.
  run.status = ExitStatus{.code = -1, .signal = 9};
  run.streamError = "bad magic at offset 3";
  // Totals without any video: the fps must come out as 0.00 and not as the result of a division by
  // zero.
  const std::string killed = captureSummaryJson(CaptureTotals{}, run);
  EXPECT_THAT(killed, HasSubstr("\n  \"exit_code\": null,\n  \"exit_signal\": 9,\n"));
  EXPECT_THAT(killed, HasSubstr("\n  \"stream_error\": \"bad magic at offset 3\",\n"));
  EXPECT_THAT(killed, HasSubstr("\n  \"fps\": 0.00,\n"));
}

}  // namespace
}  // namespace sky::host
