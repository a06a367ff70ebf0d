// A peer's side of the comparison with a stand-in program in its place: its
// output read as an Annex B stream, and the program stopped by its plan.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "compare/capture_run.h"

namespace sky::compare {
namespace {

TEST(PipeCaptureRunTest, ReadsTheStreamAndStopsItWithQ) {
  // An IDR frame and a P frame, then it waits for one byte of input, as
  // FFmpeg waits for "q", and exits with 0.
  std::string error;
  auto run = startPipeCapture(
      "ffmpeg",
      {"/bin/sh", "-c",
       "printf '\\000\\000\\000\\001\\145\\210\\204\\000\\000\\000\\001\\101\\232\\002';"
       " head -c 1 >/dev/null; exit 0"},
      ffmpegStopPlan(), error);
  ASSERT_TRUE(run) << error;
  EXPECT_EQ(run->stop(), "");
  EXPECT_EQ(run->stoppedBy(), "quit");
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

TEST(PipeCaptureRunTest, ProgramThatEndedByItselfIsReportedWithItsExitCode) {
  std::string error;
  // It ends before the q, which then goes to a closed pipe: no SIGPIPE here.
  auto run = startPipeCapture("ffmpeg", {"/bin/sh", "-c", "echo 'Cannot open display' >&2; exit 3"},
                              ffmpegStopPlan(), error);
  ASSERT_TRUE(run) << error;
  // Ended by itself before the stop, or at its first step at the latest.
  while (!run->ended()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(run->stop(), "ffmpeg ended with exit code 3");
  EXPECT_EQ(run->stoppedBy(), "itself");
  EXPECT_TRUE(run->frames().empty());
  EXPECT_NE(run->diagnostics().find("Cannot open display"), std::string::npos);
}

StopPlan quickPlan(std::chrono::milliseconds lastPatience = std::chrono::seconds(2)) {
  using namespace std::chrono_literals;
  return {{StopAction::kQuitCommand, 50ms},
          {StopAction::kInterrupt, 50ms},
          {StopAction::kTerminate, 50ms},
          {StopAction::kKill, lastPatience}};
}

// What the program wrote before a slow stop is kept: the measurement of the
// window stands whichever step ended it. "exec" so that the shell is the
// program the signals reach.
TEST(PipeCaptureRunTest, SlowProgramIsEscalatedAndItsFramesAreKept) {
  struct Case {
    const char* deafTo;
    const char* stoppedBy;
    const char* outcome;
  };
  const Case cases[] = {
      {"INT", "terminate", "gst-launch ended with signal 15 (Terminated)"},
      {"INT TERM", "kill", "gst-launch ended with signal 9 (Killed)"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto run =
        startPipeCapture("gst-launch",
                         {"/bin/sh", "-c",
                          std::string("trap '' ") + c.deafTo +
                              "; printf '\\000\\000\\000\\001\\145\\210\\204\\000\\000\\000\\001"
                              "\\101\\232\\002'; exec sleep 60"},
                         quickPlan(), error);
    ASSERT_TRUE(run) << error;
    while (run->stream().size() < 14) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(run->stop(), c.outcome) << c.deafTo;
    EXPECT_EQ(run->stoppedBy(), c.stoppedBy) << c.deafTo;
    EXPECT_TRUE(run->ended());
    EXPECT_EQ(run->frames().size(), 2u) << c.deafTo;
  }
}

// The two below hold the pipes open for 30 s in a process the program
// started: a stop that waited for them would take that long.
TEST(PipeCaptureRunTest, KillReachesWhatTheProgramStarted) {
  using namespace std::chrono_literals;
  std::string error;
  auto run = startPipeCapture("ffmpeg", {"/bin/sh", "-c", "trap '' INT TERM; sleep 30 & wait"},
                              quickPlan(60s), error);
  ASSERT_TRUE(run) << error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run->stop(), "ffmpeg ended with signal 9 (Killed)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(PipeCaptureRunTest, PipesHeldOpenOutsideItsProcessGroupDoNotHoldUpTheStop) {
  using namespace std::chrono_literals;
  std::string error;
  // setsid takes the sleep out of the group; it prints the sleep's id.
  auto run = startPipeCapture(
      "ffmpeg", {"/bin/sh", "-c", "trap '' INT TERM; setsid sleep 30 & echo \"left $!\" >&2; wait"},
      quickPlan(50ms), error);
  ASSERT_TRUE(run) << error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run->stop(), "ffmpeg ended with signal 9 (Killed)");
  EXPECT_EQ(run->stoppedBy(), "outlived-kill");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const std::string said = run->diagnostics();
  const size_t at = said.find("left ");
  ASSERT_NE(at, std::string::npos) << said;
  ::kill(static_cast<pid_t>(std::stol(said.substr(at + 5))), SIGKILL);
}

TEST(PipeCaptureRunTest, ProgramThatCannotStartIsAnError) {
  std::string error;
  EXPECT_FALSE(startPipeCapture("ffmpeg", {"/nonexistent/ffmpeg"}, ffmpegStopPlan(), error));
  EXPECT_NE(error.find("/nonexistent/ffmpeg"), std::string::npos);
}

}  // namespace
}  // namespace sky::compare
