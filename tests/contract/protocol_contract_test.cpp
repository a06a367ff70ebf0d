// docs/PROTOCOL.md, row by row, against the built helper: each row runs the
// real binary as a host would and checks one rule or figure the page states.
// When the page changes, its row changes with it.
//
// The X11 rows run in the private session of scripts/with-session.sh, whose
// display nothing paints unless a row starts the painter; the Wayland rows in
// its GNOME Wayland session, whose screen a client animates all the time.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "channel/message.h"
#include "contract/contract_run.h"
#include "host/audio_payload.h"
#include "host/skf_stream_reader.h"
#include "host/video_payload.h"
#include "session_support/x_session.h"
#include "support/private_mutter.h"
#include "support/run_process.h"
#include "support/test_session.h"
#include "support/wayland_video.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;
using host::SkfType;

constexpr uint64_t kMs = 1'000'000;

std::vector<int64_t> gapsMs(const std::vector<uint64_t>& times) {
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < times.size(); ++i)
    gaps.push_back(int64_t(times[i] - times[i - 1]) / 1'000'000);
  return gaps;
}

int64_t median(std::vector<int64_t> values) {
  if (values.empty()) return -1;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

std::string listOf(const std::vector<int64_t>& values) {
  std::string out;
  for (int64_t v : values) out += std::to_string(v) + " ";
  return out;
}

bool isNotice(const TimedMessage& m) { return m.message.type == SkfType::kNotice; }

ContractRun::OnMessage answerEvery(ContractRun& run, std::string answer) {
  return [&run, answer = std::move(answer)](const TimedMessage& m) {
    if (isNotice(m)) run.send(answer);
  };
}

auto countAtLeast(SkfType type, size_t n) {
  return [type, n](const Messages& m) { return countOf(m, type) >= n; };
}

std::optional<host::VideoPayload> videoOf(const TimedMessage& m) {
  auto video = host::decodeVideoPayload(m.message.payload);
  if (!video) return std::nullopt;
  return *video;
}

// The newest video message; none before the first.
std::optional<host::VideoPayload> lastVideoOf(const Messages& messages) {
  for (auto m = messages.rbegin(); m != messages.rend(); ++m)
    if (m->message.type == SkfType::kVideo) return videoOf(*m);
  return std::nullopt;
}

// Video bytes a second received in [fromNs, toNs).
double videoBytesPerSecond(const Messages& messages, uint64_t fromNs, uint64_t toNs) {
  size_t bytes = 0;
  for (const auto& m : messages) {
    if (m.message.type == SkfType::kVideo && m.atNs >= fromNs && m.atNs < toNs)
      bytes += m.message.payload.size();
  }
  return double(bytes) / (double(toNs - fromNs) / 1e9);
}

std::vector<std::string> captureArguments(const std::string& size, const std::string& fps,
                                          const std::string& bitrate, bool audio = false) {
  const auto at = size.find('x');
  std::vector<std::string> arguments{
      "capture", firstDisplayId(), size.substr(0, at), size.substr(at + 1), fps, bitrate};
  if (audio) arguments.emplace_back("audio");
  return arguments;
}

// Started, READY read and the first notice in.
void startAndAwaitNotice(ContractRun& run) {
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kNotice, 1), 15s)) << "no notice";
  ASSERT_FALSE(run.texts().empty());
  ASSERT_EQ(run.texts()[0].rfind("READY ", 0), 0u) << run.texts()[0];
}

void quitWithCode0(ContractRun& run) {
  const uint64_t quitNs = monotonicNs();
  EXPECT_EQ(run.exitAfter("Q\n", 3s), 0);
  EXPECT_LT(monotonicNs() - quitNs, 1500 * kMs) << "Q: exit within about one second";
  EXPECT_EQ(run.streamError(), "");
}

// --- Processes and streams; arguments; info texts; exit codes ------------------

void usageTextAndCode1() {
  const auto r = runProcess({binaryPath(), "capture", "1"});
  EXPECT_EQ(r.err,
            "usage: SkylanternCapture capture <displayID> <w> <h> <fps> <bitrate> | cursor\n");
  EXPECT_EQ(r.err.size(), 78u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 1);
}

// `probe`: "key: value" lines only, nothing on standard error, exit code 0;
// the first names the backend `capture` uses here, and its display lines are
// the lines of `displays`.
void probePrintsKeyValueLinesNamingTheBackendAndTheDisplays() {
  const auto r = runProcess({binaryPath(), "probe"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  const std::string backend = inWaylandTestSession() ? "gnome" : "x11";
  EXPECT_TRUE(r.out.starts_with("backend: " + backend + " (")) << r.out;
  std::string displayLines;
  size_t start = 0;
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = r.out.substr(start, end - start);
    const size_t colon = line.find(": ");
    EXPECT_TRUE(colon != std::string::npos && colon > 0 &&
                line.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == colon)
        << line;
    if (line.starts_with("display: ")) displayLines += line.substr(9) + "\n";
  }
  EXPECT_EQ(start, r.out.size());
  const auto displays = runProcess({binaryPath(), "displays"});
  EXPECT_FALSE(displays.out.empty());
  EXPECT_EQ(displayLines, displays.out);
}

void readyNamesTheRaisedAndRoundedSizeAndQEndsWithinASecond() {
  ContractRun run(captureArguments("1921x1081", "0", "100"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  EXPECT_EQ(run.texts(), std::vector<std::string>{"READY 1920x1080"});
  quitWithCode0(run);
}

void anUnknownDisplayIsErrCaptureWithCode2() {
  ContractRun run({"capture", "4294967294", "640", "360", "30", "1000000"});
  EXPECT_EQ(run.exitAfter("", 15s), 2);
  EXPECT_EQ(run.texts(), std::vector<std::string>{"ERR capture display not found"});
}

// Larger than any H.264 level: the encoder is refused before anything else,
// whatever the display.
void aSizeBeyondEveryLevelIsErrEncoderMinus8WithCode4() {
  ContractRun run({"capture", "4294967294", "16384", "16384", "30", "1000000"});
  EXPECT_EQ(run.exitAfter("", 15s), 4);
  EXPECT_EQ(run.texts(), std::vector<std::string>{"ERR encoder -8"});
}

void audioWithoutAnAudioServerIsErrCaptureWithCode2() {
  ContractRun run(captureArguments("640x360", "30", "1000000", true),
                  {"PULSE_SERVER=unix:/nonexistent/pulse-native"});
  EXPECT_EQ(run.exitAfter("", 15s), 2);
  ASSERT_EQ(run.texts().size(), 1u);
  EXPECT_EQ(run.texts()[0].rfind("ERR capture audio server unreachable", 0), 0u) << run.texts()[0];
}

// A machine too short for a start: its cause, not a refusal of permission,
// and no word from a library on standard error.
void aShortageIsErrCaptureOutOfResourcesWithCode2AndNothingOnStandardError() {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own start needs more descriptors than this leaves";
#endif
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--nofile=6", "--", binaryPath()};
  for (auto& a : captureArguments("640x360", "30", "1000000", true)) argv.push_back(a);
  const auto r = runProcess(argv, {.closeInput = false, .timeout = 15s});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "");
  host::SkfStreamReader reader;
  std::vector<host::SkfMessage> messages;
  ASSERT_TRUE(reader.feed(std::span(reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size()),
                          messages))
      << reader.error();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, SkfType::kInfo);
  EXPECT_EQ(messages[0].text(), "ERR capture out of resources: too many open files");
}

void closingTheInputEndsAtOnceWithCode0() {
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  run.child().closeInput();
  const uint64_t closedNs = monotonicNs();
  EXPECT_EQ(run.exitAfter("", 3s), 0);
  EXPECT_LT(monotonicNs() - closedNs, 500 * kMs);
  EXPECT_EQ(run.texts().size(), 1u) << "no ERR text";
}

void closingItsOutputEndsTheRunWithCode0() {
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  run.child().closeOutput();
  // The next write fails: an unanswered notice is repeated within 600 ms.
  const auto status = run.child().waitExit(3s);
  ASSERT_TRUE(status) << "still running with its output closed";
  EXPECT_EQ(status->exitCode, 0);
}

void aHostThatStopsReadingHoldsTheRunUntilItReadsAgain() {
  ChildProcess painter({painterPath(), "motion", "--fps", "30"}, ChildOptions::silent());
  ContractRun run(captureArguments("1280x720", "30", "4000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  run.send("E\n");
  run.readFor(1s, answerEvery(run, "E\n"));
  // Not read for two seconds: the pipe fills and the helper waits; it does
  // not end.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(run.child().waitExit(0ms)) << "the run ended while its host did not read";
  const size_t before = countOf(run.messages(), SkfType::kVideo);
  run.send("E\n");
  EXPECT_TRUE(
      run.readUntil(countAtLeast(SkfType::kVideo, before + 10), 10s, answerEvery(run, "E\n")))
      << "no video once the host reads again";
  quitWithCode0(run);
}

// A host that writes while it reads nothing: the helper reads on, so the
// host's writes never stay blocked, and what waits beyond 8 commands merges:
// read again, the host finds a handful of commands carried out, not the
// backlog of all it wrote.
void aHostThatWritesWhileItReadsNothingIsReadOnAndFindsAHandfulCarriedOut() {
  ContractRun run(captureArguments("640x360", "30", "1000000"));  // a still screen
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  std::string piece;
  while (piece.size() < 4096) piece += "E\nK\n";
  size_t pairs = 0;
  int refusedInARow = 0, mostRefusedInARow = 0;
  for (const auto end = std::chrono::steady_clock::now() + 2s;
       std::chrono::steady_clock::now() < end;) {
    if (run.child().writeWithoutWaiting(piece)) {
      pairs += piece.size() / 4;
      refusedInARow = 0;
    } else {
      mostRefusedInARow = std::max(mostRefusedInARow, ++refusedInARow);
      std::this_thread::sleep_for(1ms);
    }
  }
  // Held for 50 ms at a time at most, and far more written than any pipe holds.
  EXPECT_LT(mostRefusedInARow, 50) << "the host was held up in its writes";
  EXPECT_GT(pairs, 100000u);
  // Read, not answered. What the helper wrote before it was held up waited
  // in its output pipe (64 KiB) and is read first; after those bytes come
  // the commands that waited (8 posted alone, one merged E and K) and those
  // of the few reads of what the input pipe still held (an E and a K each),
  // then the outstanding notice's repeats, one every 500 to 600 ms.
  const size_t before = run.messages().size();
  run.readFor(3s);
  size_t offset = 0, notices = 0, videos = 0;
  for (size_t i = before; i < run.messages().size(); ++i) {
    const host::SkfMessage& m = run.messages()[i].message;
    const bool carriedOutAfter = offset >= 65536;
    offset += kHeaderSize + m.payload.size();
    notices += carriedOutAfter && m.type == SkfType::kNotice;
    videos += carriedOutAfter && m.type == SkfType::kVideo;
  }
  EXPECT_LE(videos, 10u) << pairs << " pairs written";
  EXPECT_LE(notices, 16u) << pairs << " pairs written";
  quitWithCode0(run);
}

// --- Pacing ----------------------------------------------------------------

void anUnansweredNoticeIsRepeatedBetween500And600msLater() {
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  run.readFor(3200ms);
  const auto gaps = gapsMs(timesOf(run.messages(), SkfType::kNotice));
  ASSERT_GE(gaps.size(), 4u);
  for (int64_t gap : gaps) {
    EXPECT_GE(gap, 480) << listOf(gaps);
    EXPECT_LE(gap, 700) << listOf(gaps);
  }
  quitWithCode0(run);
}

void aSkippedFrameNeverEncodedIsOfferedAgainOnTheNextCheck() {
  // A still screen: one frame, never encoded, every notice answered S.
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  run.send("S\n");
  run.readFor(2s, answerEvery(run, "S\n"));
  const auto gaps = gapsMs(timesOf(run.messages(), SkfType::kNotice));
  ASSERT_GE(gaps.size(), 10u) << listOf(gaps);
  for (int64_t gap : gaps) EXPECT_LE(gap, 200) << listOf(gaps);
  EXPECT_LE(median(gaps), 130) << listOf(gaps);
  EXPECT_EQ(countOf(run.messages(), SkfType::kVideo), 0u);
  quitWithCode0(run);
}

void afterSOnAStillScreenTheFrameIsOfferedEveryCheckOnce200msHavePassed() {
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  run.send("E\n");
  const uint64_t encodeNs = monotonicNs();
  run.readFor(2s, answerEvery(run, "S\n"));
  const auto notices = timesOf(run.messages(), SkfType::kNotice, encodeNs);
  ASSERT_GE(notices.size(), 10u);
  EXPECT_GE(int64_t(notices[0] - encodeNs) / 1'000'000, 180) << "the first offer after the E";
  const auto gaps = gapsMs(notices);
  EXPECT_LE(median(gaps), 130) << listOf(gaps);
  EXPECT_EQ(countOf(run.messages(), SkfType::kVideo), 1u);
  quitWithCode0(run);
}

void aStillScreenAnsweredAtOnceIsOfferedEvery300ms() {
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  run.send("E\n");
  const uint64_t fromNs = monotonicNs();
  run.readFor(3s, answerEvery(run, "E\n"));
  const auto gaps = gapsMs(timesOf(run.messages(), SkfType::kNotice, fromNs));
  ASSERT_GE(gaps.size(), 6u);
  EXPECT_GE(median(gaps), 270) << listOf(gaps);
  EXPECT_LE(median(gaps), 340) << listOf(gaps);
  for (int64_t gap : gaps) EXPECT_GE(gap, 190) << listOf(gaps);
  quitWithCode0(run);
}

// Two E in one write while nothing is being encoded: two videos, every time.
// The screen may change or not; only an E brings a video.
void twoEOnAnIdleEncoderGiveTwoVideos() {
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t before = countOf(run.messages(), SkfType::kVideo);
    run.send("E\nE\n");
    ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kVideo, before + 2), 3s))
        << "videos: " << countOf(run.messages(), SkfType::kVideo) - before;
    // Both are done: the encoder is idle again, and no third video comes.
    run.readFor(150ms);
    EXPECT_EQ(countOf(run.messages(), SkfType::kVideo), before + 2);
  }
  quitWithCode0(run);
}

void kMakesTheNextEncodedFrameAKeyFrame() {
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  run.send("E\n");
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kVideo, 1), 5s));
  auto first = lastVideoOf(run.messages());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->key) << "the first video of a run";
  run.send("E\n");
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kVideo, 2), 5s));
  auto second = lastVideoOf(run.messages());
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->key);
  run.send("K\n");
  // A notice comes (at once, or the one outstanding); its E is a key frame.
  const size_t notices = countOf(run.messages(), SkfType::kNotice);
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kNotice, notices + 1), 2s) || notices > 0);
  run.send("E\n");
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kVideo, 3), 5s));
  auto key = lastVideoOf(run.messages());
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->key);
  ASSERT_GE(key->units.size(), 3u);
  EXPECT_EQ(key->units[0].type, host::kNalSps);
  EXPECT_EQ(key->units[1].type, host::kNalPps);
  EXPECT_EQ(key->units[2].type, host::kNalIdrSlice);
  quitWithCode0(run);
}

// The command grammar, line by line: which spellings of E bring a video.
void onlyTheSpellingsOfTheGrammarAreCommands() {
  struct Case {
    const char* line;
    size_t videos;
  };
  const std::string tooLong = "E" + std::string(4200, ' ') + "\n";
  const Case cases[] = {
      {"E\n", 1},    {"  E  \n", 1}, {"E x y\n", 1},       {"E\r\n", 1},      {"e\n", 0},
      {"EE\n", 0},   {"E1\n", 0},    {"E\t\n", 0},         {"\n", 0},         {"   \n", 0},
      {"\xff\n", 0}, {"S\n", 0},     {tooLong.c_str(), 0}, {"B 8e5\nE\n", 1},
  };
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line ") + c.line);
    const size_t before = countOf(run.messages(), SkfType::kVideo);
    run.send(c.line);
    run.readFor(400ms);
    EXPECT_EQ(countOf(run.messages(), SkfType::kVideo) - before, c.videos);
  }
  // U+212A KELVIN SIGN is K: the next encoded frame is a key frame.
  const size_t before = countOf(run.messages(), SkfType::kVideo);
  run.send("\xE2\x84\xAA\nE\n");
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kVideo, before + 1), 2s));
  auto video = lastVideoOf(run.messages());
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->key);
  quitWithCode0(run);
}

std::vector<size_t> keyFrameIndexes(const Messages& messages) {
  std::vector<size_t> keys;
  size_t index = 0;
  for (const auto& m : messages) {
    if (m.message.type != SkfType::kVideo) continue;
    auto video = videoOf(m);
    EXPECT_TRUE(video);
    if (video && video->key) keys.push_back(index);
    ++index;
  }
  return keys;
}

void keyFramesComeEvery3SecondsOfEncodes() {
  // 30 grabs a second, but the host encodes at most 5 a second: the three
  // seconds come before 90 frames.
  ChildProcess painter({painterPath(), "motion", "--fps", "30"}, ChildOptions::silent());
  ContractRun run(captureArguments("640x360", "30", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  uint64_t lastE = 0;
  auto fivePerSecond = [&](const TimedMessage& m) {
    if (!isNotice(m)) return;
    if (m.atNs - lastE >= 200 * kMs) {
      lastE = m.atNs;
      run.send("E\n");
    } else {
      run.send("S\n");
    }
  };
  run.send("E\n");
  lastE = monotonicNs();
  run.readFor(7500ms, fivePerSecond);
  std::vector<uint64_t> keyTimes;
  for (const auto& m : run.messages()) {
    if (m.message.type != SkfType::kVideo) continue;
    if (auto v = videoOf(m); v && v->key) keyTimes.push_back(m.atNs);
  }
  const auto gaps = gapsMs(keyTimes);
  ASSERT_GE(gaps.size(), 2u) << listOf(gaps);
  for (int64_t gap : gaps) {
    EXPECT_GE(gap, 2700) << listOf(gaps);
    EXPECT_LE(gap, 3500) << listOf(gaps);
  }
  quitWithCode0(run);
}

void keyFramesComeEvery3TimesFpsEncodedFrames() {
  // 2 grabs a second, every notice answered at once: the refresh offers bring
  // more than 2 encodes a second, so 6 frames come before three seconds.
  ChildProcess painter({painterPath(), "motion", "--fps", "30"}, ChildOptions::silent());
  ContractRun run(captureArguments("640x360", "2", "1000000"));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  run.send("E\n");
  run.readUntil(countAtLeast(SkfType::kVideo, 19), 15s, answerEvery(run, "E\n"));
  const auto keys = keyFrameIndexes(run.messages());
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], 0u);
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(keys[i] - keys[i - 1], 6u);
  quitWithCode0(run);
}

// B both ways on moving content: bytes a second over two seconds, from one
// second after each B. The rate is budgeted per frame at fps frames a second,
// so a phase's target is the rate's share of the frames that were encoded
// (all of it at fps).
struct RatePhase {
  double target, bitsPerSecond;
};

std::vector<RatePhase> ratePhases(const std::string& size, const std::vector<int64_t>& phases,
                                  std::string& report) {
  constexpr double kFps = 30;
  std::vector<RatePhase> measured;
  ContractRun run(captureArguments(size, "30", std::to_string(phases[0])));
  startAndAwaitNotice(run);
  if (::testing::Test::HasFatalFailure()) return measured;
  run.send("E\n");
  auto answer = answerEvery(run, "E\n");
  for (size_t i = 0; i < phases.size(); ++i) {
    if (i > 0) run.send("B " + std::to_string(phases[i]) + "\n");
    const uint64_t changeNs = monotonicNs();
    run.readFor(3s, answer);
    const uint64_t fromNs = changeNs + 1000 * kMs, toNs = changeNs + 3000 * kMs;
    const double bits = 8 * videoBytesPerSecond(run.messages(), fromNs, toNs);
    size_t videos = 0;
    for (uint64_t t : timesOf(run.messages(), SkfType::kVideo, fromNs)) videos += t < toNs;
    const double share = std::min(1.0, double(videos) / 2.0 / kFps);
    measured.push_back({double(phases[i]) * share, bits});
    report += std::to_string(phases[i]) + " bit/s at " + std::to_string(videos / 2) +
              " frames/s: " + std::to_string(int64_t(bits)) + " bit/s; ";
  }
  std::cout << "measured: " << report << "\n";
  quitWithCode0(run);
  return measured;
}

// Each phase within a quarter of its target.
void bitRateFollowsBUpAndDownOnX11() {
  ChildProcess painter({painterPath(), "motion", "--fps", "30"}, ChildOptions::silent());
  std::string report;
  const auto measured = ratePhases("1280x720", {300000, 2000000, 8000000, 300000, 2000000}, report);
  ASSERT_EQ(measured.size(), 5u);
  for (const RatePhase& p : measured) {
    EXPECT_GE(p.bitsPerSecond, 0.75 * p.target) << report;
    EXPECT_LE(p.bitsPerSecond, 1.25 * p.target) << report;
  }
}

// --- Audio -----------------------------------------------------------------

struct AudioSeen {
  double seconds = 0;
  bool wellFormed = true;
};

AudioSeen audioIn(const Messages& messages) {
  AudioSeen seen;
  for (const auto& m : messages) {
    if (m.message.type != SkfType::kAudio) continue;
    auto audio = host::decodeAudioPayload(m.message.payload);
    if (!audio || audio->sampleRate != 48000 || audio->channels != 2 ||
        audio->bitsPerSample != 16 || audio->frames() < 1 || audio->frames() > 8192) {
      seen.wellFormed = false;
      continue;
    }
    seen.seconds += double(audio->frames()) / 48000.0;
  }
  return seen;
}

// While sound plays, audio follows READY within 2 s (or comes just before
// it), and then keeps up with the wall clock.
void audioFollowsReadyWhileSoundPlaysAndKeepsUp() {
  ChildProcess tone({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "10",
                     "sine", "440", "gain", "-6"},
                    ChildOptions::silent());
  std::this_thread::sleep_for(500ms);
  ContractRun run(captureArguments("160x90", "10", "300000", true));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  uint64_t readyNs = 0;
  for (const auto& m : run.messages())
    if (m.message.type == SkfType::kInfo) readyNs = m.atNs;
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kAudio, 1), 5s, answerEvery(run, "E\n")));
  const uint64_t firstAudioNs = timesOf(run.messages(), SkfType::kAudio)[0];
  EXPECT_LT(int64_t(firstAudioNs - readyNs), int64_t(2000 * kMs));
  run.readFor(3s, answerEvery(run, "E\n"));
  const AudioSeen seen = audioIn(run.messages());
  EXPECT_TRUE(seen.wellFormed);
  const double wall = double(monotonicNs() - firstAudioNs) / 1e9;
  EXPECT_GT(seen.seconds, wall - 0.3) << "audio seconds over " << wall << " s";
  EXPECT_LT(seen.seconds, wall + 0.3) << "audio seconds over " << wall << " s";
  quitWithCode0(run);
}

void audioWaitingPastHalfASecondIsDroppedWhileTheHostDoesNotRead() {
  ContractRun run(captureArguments("160x90", "10", "300000", true));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kAudio, 1), 5s, answerEvery(run, "E\n")));
  const uint64_t firstAudioNs = timesOf(run.messages(), SkfType::kAudio)[0];
  run.readFor(1s, answerEvery(run, "E\n"));
  const auto stall = 3s;
  std::this_thread::sleep_for(stall);
  run.readFor(2s, answerEvery(run, "E\n"));
  const double wall = double(monotonicNs() - firstAudioNs) / 1e9;
  const AudioSeen seen = audioIn(run.messages());
  EXPECT_TRUE(seen.wellFormed);
  // Kept across the stall: half a second waiting in the helper, and what the
  // pipe held (at most 64 KiB, a third of a second of audio).
  EXPECT_LT(seen.seconds, wall - 3.0 + 0.5 + 0.5) << "audio seconds over " << wall << " s";
  EXPECT_GT(seen.seconds, wall - 3.0 - 0.3) << "audio seconds over " << wall << " s";
  quitWithCode0(run);
}

// --- One-shot jobs ---------------------------------------------------------

std::string hostileOwnerPath() {
  return std::string(SKY_BINARY_DIR) + "/tests/faults/hostile_selection_owner";
}

// A clipboard owner of the session's display that misbehaves as `argv` says;
// it lets go when the row ends.
ChildProcess hostileOwner(std::vector<std::string> argv) {
  argv.insert(argv.begin(), hostileOwnerPath());
  ChildProcess owner(argv, ChildOptions{.error = Stream::inherit()});
  EXPECT_EQ(owner.readLine(5s), "READY");
  return owner;
}

// 5 s at most, whatever the owner does; more than 256 MiB reads as no text.
void aClipboardReadEndsWithin5sAndAnAnswerOver256MiBReadsAsNone() {
  const struct {
    const char* announced;  // the size its incremental answer says it has
    std::chrono::milliseconds atLeast, atMost;
  } cases[] = {
      // Taken, and sent one byte every 1.5 s: only the 5 s end it.
      {"268435456", 4500ms, 6000ms},
      {"268435457", 0ms, 1000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    ChildProcess owner = hostileOwner({"trickle", c.announced});
    const uint64_t startNs = monotonicNs();
    const auto r = runProcess({binaryPath(), "cliptext"});
    const auto took = std::chrono::milliseconds((monotonicNs() - startNs) / kMs);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
  }
}

// Files of this machine only: no host, localhost or its own name.
void fileUrisOfAnotherHostOrWithANulNameNoFile() {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  ChildProcess owner = hostileOwner({"uris", "file:///tmp/a", "file://localhost/tmp/b",
                                     "file://" + std::string(host) + "/tmp/c",
                                     "file://elsewhere/tmp/d", "file:///tmp/e%00f"});
  const auto r = runProcess({binaryPath(), "clipfiles"});
  EXPECT_EQ(r.out, "L3RtcC9h\nL3RtcC9i\nL3RtcC9j\n");  // /tmp/a, /tmp/b, /tmp/c
  EXPECT_EQ(r.exitCode, 0);
}

// An X server that takes the connection and answers nothing: after 5 s, what
// each job says without a display.
void anXServerThatDoesNotAnswerCountsAsNoneAfter5s() {
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  server.freeze();
  const struct {
    const char* job;
    const char* out;
  } jobs[] = {{"displays", ""},
              {"cliptext", "\n"},
              {"clipchange", "0\n"},
              {"clipfiles", ""},
              {"permission-status", "DENIED\n"}};
  std::vector<ChildProcess> running;
  const uint64_t startNs = monotonicNs();
  for (const auto& j : jobs) {
    running.emplace_back(std::vector<std::string>{binaryPath(), j.job},
                         ChildOptions{.extraEnv = {"DISPLAY=" + server.display()}});
    running.back().closeInput();
  }
  for (size_t i = 0; i < running.size(); ++i) {
    SCOPED_TRACE(jobs[i].job);
    EXPECT_EQ(running[i].finish(8s), 0);
    EXPECT_EQ(running[i].output(), jobs[i].out);
  }
  EXPECT_LT(monotonicNs() - startNs, 6000 * kMs);
  EXPECT_GE(monotonicNs() - startNs, 4500 * kMs);
  server.thaw();
}

// Audio held up while the helper itself was stopped (SIGSTOP; the audio
// server records on meanwhile and sends it all at once after) is more than
// half a second old by its capture time, and is dropped.
void audioOlderThanHalfASecondIsDroppedAfterTheHelperWasStopped() {
  ChildProcess tone({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "10",
                     "sine", "440", "gain", "-6"},
                    ChildOptions::silent());
  ContractRun run(captureArguments("160x90", "10", "300000", true));
  ASSERT_NO_FATAL_FAILURE(startAndAwaitNotice(run));
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kAudio, 1), 5s, answerEvery(run, "E\n")));
  run.readFor(1s, answerEvery(run, "E\n"));
  const size_t before = run.messages().size();
  run.child().signal(SIGSTOP);
  std::this_thread::sleep_for(2s);
  run.child().signal(SIGCONT);
  run.readFor(1s, answerEvery(run, "E\n"));
  const AudioSeen seen = audioIn(Messages(run.messages().begin() + before, run.messages().end()));
  EXPECT_TRUE(seen.wellFormed);
  // The second of reading and the half second before it, with a quarter of
  // a second to spare; kept, the stop would add two seconds.
  EXPECT_LT(seen.seconds, 1.0 + 0.5 + 0.25) << "audio seconds in the first second after";
  EXPECT_GT(seen.seconds, 0.5) << "audio seconds in the first second after";
  quitWithCode0(run);
}

// --- The tables of rows ----------------------------------------------------

struct Row {
  const char* name;
  void (*check)();
};

const Row kX11Rows[] = {
    {"UsageTextAndCode1", usageTextAndCode1},
    {"ProbePrintsKeyValueLinesNamingTheBackendAndTheDisplays",
     probePrintsKeyValueLinesNamingTheBackendAndTheDisplays},
    {"ReadyNamesTheRaisedAndRoundedSizeAndQEndsWithinASecond",
     readyNamesTheRaisedAndRoundedSizeAndQEndsWithinASecond},
    {"AnUnknownDisplayIsErrCaptureWithCode2", anUnknownDisplayIsErrCaptureWithCode2},
    {"ASizeBeyondEveryLevelIsErrEncoderMinus8WithCode4",
     aSizeBeyondEveryLevelIsErrEncoderMinus8WithCode4},
    {"AudioWithoutAnAudioServerIsErrCaptureWithCode2",
     audioWithoutAnAudioServerIsErrCaptureWithCode2},
    {"AShortageIsErrCaptureOutOfResourcesWithCode2AndNothingOnStandardError",
     aShortageIsErrCaptureOutOfResourcesWithCode2AndNothingOnStandardError},
    {"ClosingTheInputEndsAtOnceWithCode0", closingTheInputEndsAtOnceWithCode0},
    {"ClosingItsOutputEndsTheRunWithCode0", closingItsOutputEndsTheRunWithCode0},
    {"AHostThatStopsReadingHoldsTheRunUntilItReadsAgain",
     aHostThatStopsReadingHoldsTheRunUntilItReadsAgain},
    {"AHostThatWritesWhileItReadsNothingIsReadOnAndFindsAHandfulCarriedOut",
     aHostThatWritesWhileItReadsNothingIsReadOnAndFindsAHandfulCarriedOut},
    {"AnUnansweredNoticeIsRepeatedBetween500And600msLater",
     anUnansweredNoticeIsRepeatedBetween500And600msLater},
    {"ASkippedFrameNeverEncodedIsOfferedAgainOnTheNextCheck",
     aSkippedFrameNeverEncodedIsOfferedAgainOnTheNextCheck},
    {"AfterSOnAStillScreenTheFrameIsOfferedEveryCheckOnce200msHavePassed",
     afterSOnAStillScreenTheFrameIsOfferedEveryCheckOnce200msHavePassed},
    {"AStillScreenAnsweredAtOnceIsOfferedEvery300ms",
     aStillScreenAnsweredAtOnceIsOfferedEvery300ms},
    {"TwoEOnAnIdleEncoderGiveTwoVideos", twoEOnAnIdleEncoderGiveTwoVideos},
    {"KMakesTheNextEncodedFrameAKeyFrame", kMakesTheNextEncodedFrameAKeyFrame},
    {"OnlyTheSpellingsOfTheGrammarAreCommands", onlyTheSpellingsOfTheGrammarAreCommands},
    {"KeyFramesComeEvery3SecondsOfEncodes", keyFramesComeEvery3SecondsOfEncodes},
    {"KeyFramesComeEvery3TimesFpsEncodedFrames", keyFramesComeEvery3TimesFpsEncodedFrames},
    {"BitRateFollowsBUpAndDown", bitRateFollowsBUpAndDownOnX11},
    {"AudioFollowsReadyWhileSoundPlaysAndKeepsUp", audioFollowsReadyWhileSoundPlaysAndKeepsUp},
    {"AudioWaitingPastHalfASecondIsDroppedWhileTheHostDoesNotRead",
     audioWaitingPastHalfASecondIsDroppedWhileTheHostDoesNotRead},
    {"AClipboardReadEndsWithin5sAndAnAnswerOver256MiBReadsAsNone",
     aClipboardReadEndsWithin5sAndAnAnswerOver256MiBReadsAsNone},
    {"FileUrisOfAnotherHostOrWithANulNameNoFile", fileUrisOfAnotherHostOrWithANulNameNoFile},
    {"AnXServerThatDoesNotAnswerCountsAsNoneAfter5s",
     anXServerThatDoesNotAnswerCountsAsNoneAfter5s},
    {"AudioOlderThanHalfASecondIsDroppedAfterTheHelperWasStopped",
     audioOlderThanHalfASecondIsDroppedAfterTheHelperWasStopped},
};

// The session's own client animates a small window only, too little to fill
// even the lowest rate: a window of the whole screen whose picture turns on
// every frame does, at the 23 to 30 frames a second mutter gives it here,
// which makes its climbs uneven. So this row holds the floor's phases to a
// quarter of their target and asks of the raised ones that they carry the
// raise (more than three times the floor's bytes); the X11 row holds every
// phase to its target.
void bitRateFollowsBUpAndDownOnWayland() {
  ChildProcess client(
      {"/usr/bin/weston-simple-damage", "--width=1280", "--height=720", "--rotating-transform"},
      ChildOptions::silent());
  std::this_thread::sleep_for(500ms);
  std::string report;
  const auto measured = ratePhases("1280x720", {300000, 2000000, 300000, 2000000}, report);
  ASSERT_EQ(measured.size(), 4u);
  for (size_t i : {0u, 2u}) {
    EXPECT_GE(measured[i].bitsPerSecond, 0.75 * measured[i].target) << report;
    EXPECT_LE(measured[i].bitsPerSecond, 1.25 * measured[i].target) << report;
  }
  for (size_t i : {1u, 3u}) {
    EXPECT_GT(measured[i].bitsPerSecond, 3 * measured[i - 1].bitsPerSecond) << report;
    EXPECT_LE(measured[i].bitsPerSecond, 1.25 * measured[i].target) << report;
  }
}

// On a mutter with a PipeWire and WirePlumber of its own: WirePlumber made
// the stream's link, and the link goes with it. With no new link the run ends
// 3 s after, with ERR stopped and exit code 3.
void aStreamThatLosesItsLinkEndsWithCode3After3Seconds() {
  PrivateMutter mutter(/*ownPipeWire=*/true);
  ASSERT_TRUE(mutter.up());
  const std::string id = displayIdOf("Meta-0", mutter.env());
  ASSERT_FALSE(id.empty());
  ContractRun run({"capture", id, "640", "360", "30", "1000000"}, mutter.env());
  ASSERT_TRUE(run.readUntil(countAtLeast(SkfType::kVideo, 3), 20s, answerEvery(run, "E\n")));
  mutter.killWirePlumber();
  const uint64_t killedNs = monotonicNs();
  EXPECT_EQ(run.exitAfter("", 6s), 3);
  const TimedMessage& last = run.messages().back();
  ASSERT_EQ(last.message.type, SkfType::kInfo);
  EXPECT_EQ(run.texts().back(),
            "ERR stopped the screen-cast stream lost its link: not linked again within 3 s");
  EXPECT_GE(last.atNs - killedNs, 3000 * kMs);
  EXPECT_LT(last.atNs - killedNs, 3500 * kMs);
  EXPECT_EQ(run.streamError(), "");
}

// The screen of the Wayland session never stands still: the rows that need a
// still screen are X11's only.
const Row kWaylandRows[] = {
    {"ProbePrintsKeyValueLinesNamingTheBackendAndTheDisplays",
     probePrintsKeyValueLinesNamingTheBackendAndTheDisplays},
    {"ReadyNamesTheRaisedAndRoundedSizeAndQEndsWithinASecond",
     readyNamesTheRaisedAndRoundedSizeAndQEndsWithinASecond},
    {"ClosingTheInputEndsAtOnceWithCode0", closingTheInputEndsAtOnceWithCode0},
    {"AnUnansweredNoticeIsRepeatedBetween500And600msLater",
     anUnansweredNoticeIsRepeatedBetween500And600msLater},
    {"TwoEOnAnIdleEncoderGiveTwoVideos", twoEOnAnIdleEncoderGiveTwoVideos},
    {"BitRateFollowsBUpAndDown", bitRateFollowsBUpAndDownOnWayland},
    {"AStreamThatLosesItsLinkEndsWithCode3After3Seconds",
     aStreamThatLosesItsLinkEndsWithCode3After3Seconds},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ProtocolContract : public ::testing::TestWithParam<Row> {};

// The prefix names the session: X11 rows run in the X11 test session,
// Wayland rows in the Wayland one; each skips itself elsewhere.
TEST_P(ProtocolContract, Holds) {
  const bool waylandRow =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name())
          .starts_with("Wayland/");
  if (waylandRow && !inWaylandTestSession()) GTEST_SKIP() << "needs the Wayland test session";
  if (!waylandRow && (!std::getenv("DISPLAY") || inWaylandTestSession())) {
    GTEST_SKIP() << "needs the X11 test session";
  }
  GetParam().check();
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(X11, ProtocolContract, ::testing::ValuesIn(kX11Rows), rowName);
INSTANTIATE_TEST_SUITE_P(Wayland, ProtocolContract, ::testing::ValuesIn(kWaylandRows), rowName);

}  // namespace
}  // namespace sky::test
