// FFmpeg's side of the comparison with a stand-in program in its place: its
// output read as an Annex B stream, and the program stopped in order.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "compare/capture_run.h"

namespace sky::compare {
namespace {

TEST(FfmpegCaptureRunTest, ReadsTheStreamAndStopsItWithQ) {
  // An IDR frame and a P frame, then it waits for one byte of input, as
  // FFmpeg waits for "q", and exits with 0.
  std::string error;
  auto run = startFfmpegCapture(
      {"/bin/sh", "-c",
       "printf '\\000\\000\\000\\001\\145\\210\\204\\000\\000\\000\\001\\101\\232\\002';"
       " head -c 1 >/dev/null; exit 0"},
      error);
  ASSERT_TRUE(run) << error;
  EXPECT_EQ(run->stop(), "");
  EXPECT_TRUE(run->ended());
  const auto frames = run->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].key);
  EXPECT_EQ(frames[0].bytes, 7u);
  EXPECT_FALSE(frames[1].key);
  EXPECT_EQ(frames[1].offset, 7u);
  EXPECT_EQ(frames[1].bytes, 7u);
  EXPECT_EQ(run->stream().size(), 14u);
  EXPECT_EQ(run->stop(), "");  // once; the same answer again
}

TEST(FfmpegCaptureRunTest, ProgramThatEndedByItselfIsReportedWithItsExitCode) {
  std::string error;
  // It ends before the q, which then goes to a closed pipe: no SIGPIPE here.
  auto run = startFfmpegCapture({"/bin/sh", "-c", "echo 'Cannot open display' >&2; exit 3"}, error);
  ASSERT_TRUE(run) << error;
  EXPECT_EQ(run->stop(), "ffmpeg ended with exit code 3");
  EXPECT_TRUE(run->frames().empty());
  EXPECT_NE(run->diagnostics().find("Cannot open display"), std::string::npos);
}

TEST(FfmpegCaptureRunTest, ProgramDeafToQAndSigintIsKilled) {
  using namespace std::chrono_literals;
  std::string error;
  // Ignores SIGINT and never reads its input; "exec" so that the shell is
  // the program the kill reaches.
  auto run = startFfmpegCapture({"/bin/sh", "-c", "trap '' INT; exec sleep 60"}, error,
                                {.afterQuit = 50ms, .afterInterrupt = 50ms, .afterKill = 2s});
  ASSERT_TRUE(run) << error;
  EXPECT_EQ(run->stop(), "ffmpeg ended with signal 9 (Killed)");
  EXPECT_TRUE(run->ended());
}

// The two below hold the pipes open for 30 s in a process the program
// started: a stop that waited for them would take that long.
TEST(FfmpegCaptureRunTest, KillReachesWhatTheProgramStarted) {
  using namespace std::chrono_literals;
  std::string error;
  auto run = startFfmpegCapture({"/bin/sh", "-c", "trap '' INT; sleep 30 & wait"}, error,
                                {.afterQuit = 50ms, .afterInterrupt = 50ms, .afterKill = 60s});
  ASSERT_TRUE(run) << error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run->stop(), "ffmpeg ended with signal 9 (Killed)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(FfmpegCaptureRunTest, PipesHeldOpenOutsideItsProcessGroupDoNotHoldUpTheStop) {
  using namespace std::chrono_literals;
  std::string error;
  // setsid takes the sleep out of the group; it prints the sleep's id.
  auto run = startFfmpegCapture(
      {"/bin/sh", "-c", "trap '' INT; setsid sleep 30 & echo \"left $!\" >&2; wait"}, error,
      {.afterQuit = 100ms, .afterInterrupt = 50ms, .afterKill = 50ms});
  ASSERT_TRUE(run) << error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run->stop(), "ffmpeg ended with signal 9 (Killed)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const std::string said = run->diagnostics();
  const size_t at = said.find("left ");
  ASSERT_NE(at, std::string::npos) << said;
  ::kill(static_cast<pid_t>(std::stol(said.substr(at + 5))), SIGKILL);
}

TEST(FfmpegCaptureRunTest, ProgramThatCannotStartIsAnError) {
  std::string error;
  EXPECT_FALSE(startFfmpegCapture({"/nonexistent/ffmpeg"}, error));
  EXPECT_NE(error.find("/nonexistent/ffmpeg"), std::string::npos);
}

}  // namespace
}  // namespace sky::compare
