// Runs the built program's cursor job under the private X display of the test
// session, with another program's windows under the pointer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cursor/cursor_windows_path.h"
#include "support/child_process.h"
#include "support/framed_reader.h"
#include "support/run_process.h"
#include "support/silent_listener.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// Long enough for three ticks: a cursor that should send nothing has been seen.
constexpr auto kSeenByTheMonitor = 350ms;

size_t messageCount(const std::string& out) {
  return test::parseFramedStream(out).messages.size();
}

class CursorWindows {
 public:
  explicit CursorWindows(const std::vector<std::string>& cursors) : child_(argv(cursors)) {
    ready_ = child_.readUntil([](const std::string& out) { return out == "ready\n"; }, 10s);
    expected_ = "ready\n";
  }
  bool ready() const { return ready_; }
  const std::string& err() const { return child_.err(); }

  // -1 is the bare root window.
  bool enter(int window) {
    if (!child_.write("enter " + std::to_string(window) + "\n")) return false;
    expected_ += "ok\n";
    return child_.readUntil([&](const std::string& out) { return out == expected_; }, 5s);
  }

 private:
  static std::vector<std::string> argv(const std::vector<std::string>& cursors) {
    std::vector<std::string> all = {test::cursorWindowsPath()};
    all.insert(all.end(), cursors.begin(), cursors.end());
    return all;
  }
  test::ChildProcess child_;
  bool ready_ = false;
  std::string expected_;
};

TEST(CursorMonitorE2ETest, ReportsEachChangeOfShapeAsAnInfoTextUntilInputCloses) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  struct Step {
    int window;            // -1: the bare root, with the server's own cursor
    const char* reported;  // nullptr: nothing is sent
  };
  const std::vector<std::string> cursors = {
      "xterm",           "vertical-text",  "hand2",      "@pixmap",    "left_ptr",
      "sb_h_double_arrow", "size_hor",     "left_side",  "crosshair",  "size_bdiag",
      "size_fdiag",      "openhand",       "grabbing",   "not-allowed", "sb_v_double_arrow",
      "top_side",        "size_ver",       "right_side",
  };
  const Step steps[] = {
      {-1, "CURSOR ARROW"},   // the first tick always reports; the server's X is no theme cursor
      {0, "CURSOR IBEAM"},    {1, nullptr},  // both i-beams
      {2, "CURSOR HAND"},     {3, "CURSOR ARROW"},  // an application's own cursor
      {4, nullptr},           {3, nullptr},  // arrow and back
      {5, "CURSOR SIZEWE"},   {6, nullptr},  {7, nullptr}, {17, nullptr},
      {8, "CURSOR CROSS"},    {9, "CURSOR SIZENESW"}, {10, "CURSOR SIZENWSE"},
      {11, "CURSOR SIZEALL"}, {12, nullptr},  // both hands
      {13, "CURSOR NO"},      {14, "CURSOR SIZENS"}, {15, nullptr}, {16, nullptr},
      {-1, "CURSOR ARROW"},
  };

  CursorWindows windows(cursors);
  ASSERT_TRUE(windows.ready()) << windows.err();
  ASSERT_TRUE(windows.enter(steps[0].window));

  test::ChildProcess monitor({test::binaryPath(), "cursor"});
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE("window " + std::to_string(step.window));
    ASSERT_TRUE(windows.enter(step.window));
    if (step.reported) {
      expected.push_back(step.reported);
      ASSERT_TRUE(monitor.readUntil(
          [&](const std::string& out) { return messageCount(out) >= expected.size(); }, 5s))
          << "waiting for " << step.reported;
    } else {
      std::this_thread::sleep_for(kSeenByTheMonitor);
    }
    ASSERT_EQ(test::infoTexts(test::parseFramedStream(monitor.output())), expected);
  }

  monitor.closeInput();
  EXPECT_EQ(monitor.finish(2s), 0);
  auto stream = test::parseFramedStream(monitor.output());
  EXPECT_EQ(stream.error, "");
  ASSERT_EQ(stream.messages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(stream.messages[i].type, 3);
    EXPECT_EQ(stream.messages[i].payload, expected[i]);
  }
  EXPECT_EQ(monitor.err(), "");
}

TEST(CursorMonitorE2ETest, WithoutADisplayNothingIsSentAndInputStillEndsTheRun) {
  test::ChildProcess monitor({test::binaryPath(), "cursor"},
                             {.extraEnv = {"DISPLAY=:9876"}, .removeEnv = {"DISPLAY"}});
  std::this_thread::sleep_for(kSeenByTheMonitor);
  monitor.closeInput();
  EXPECT_EQ(monitor.finish(2s), 0);
  EXPECT_EQ(monitor.output(), "");
  EXPECT_EQ(monitor.err(), "");
}

TEST(CursorMonitorE2ETest, ADisplayThatNeverAnswersDoesNotHoldUpTheEndOfTheRun) {
  auto display = test::SilentListener::xDisplay();
  ASSERT_TRUE(display);
  test::ChildProcess monitor(
      {test::binaryPath(), "cursor"},
      {.extraEnv = {"DISPLAY=:" + std::to_string(display->display())}, .removeEnv = {"DISPLAY"}});
  std::this_thread::sleep_for(kSeenByTheMonitor);
  monitor.closeInput();
  EXPECT_EQ(monitor.finish(2s), 0);
  EXPECT_EQ(monitor.output(), "");
  EXPECT_EQ(monitor.err(), "");
}

TEST(CursorMonitorE2ETest, ExtraArgumentsAndInputLinesChangeNothing) {
  test::ChildProcess monitor({test::binaryPath(), "cursor", "ignored", "Q"});
  ASSERT_TRUE(monitor.write("Q\nE\nB 300000\n"));
  ASSERT_TRUE(
      monitor.readUntil([](const std::string& out) { return messageCount(out) >= 1; }, 5s));
  ASSERT_TRUE(monitor.write("Q\n\n"));
  std::this_thread::sleep_for(kSeenByTheMonitor);
  monitor.closeInput();
  EXPECT_EQ(monitor.finish(2s), 0);
  auto stream = test::parseFramedStream(monitor.output());
  EXPECT_EQ(stream.error, "");
  ASSERT_EQ(stream.messages.size(), 1u);
  EXPECT_EQ(stream.messages[0].type, 3);
  EXPECT_TRUE(stream.messages[0].payload.starts_with("CURSOR ")) << stream.messages[0].payload;
}

}  // namespace
}  // namespace sky
