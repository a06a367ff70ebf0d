// Runs the built program's cursor job under the private X display of the test
// session, with another program's windows under the pointer, driven by the
// reference host's session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cursor/cursor_windows_path.h"
#include "support/child_process.h"
#include "support/cursor_theme_home.h"
#include "support/helper_run.h"
#include "support/silent_listener.h"

// Last: its macros (None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace sky {
namespace {

using namespace std::chrono_literals;
using host::SessionTranscript;

class CursorWindows {
 public:
  explicit CursorWindows(const std::vector<std::string>& cursors, std::vector<std::string> env = {})
      : child_(argv(cursors), {.extraEnv = std::move(env)}) {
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

// The first report of a cursor run started now. A run reports the shown
// cursor at its first tick, 0.1 s after its set-up: a monitor that was already
// running has ticked at least once since this was asked. Empty when none came.
std::string firstReportOfANewRun() {
  SessionTranscript t;
  auto witness = test::startHelper(t, {"cursor"});
  if (!witness || !t.waitForCount(1, 5s)) return "";
  return t.texts().empty() ? "" : t.texts().front();
}

TEST(CursorMonitorE2ETest, ReportsEachChangeOfShapeOnceUntilInputCloses) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  struct Step {
    int window;            // -1: the bare root, with the server's own cursor
    const char* reported;  // nullptr: the same shape as the last report, nothing is sent
  };
  const std::vector<std::string> cursors = {
      "xterm",      "vertical-text", "hand2",
      "@pixmap",    "left_ptr",      "sb_h_double_arrow",
      "size_hor",   "left_side",     "crosshair",
      "size_bdiag", "size_fdiag",    "openhand",
      "grabbing",   "not-allowed",   "sb_v_double_arrow",
      "top_side",   "size_ver",      "right_side",
  };
  const Step steps[] = {
      {-1, "CURSOR ARROW"},  // the first tick always reports; the server's X is no theme cursor
      {0, "CURSOR IBEAM"},
      {1, nullptr},  // both i-beams
      {2, "CURSOR HAND"},
      {3, "CURSOR ARROW"},  // an application's own cursor
      {4, nullptr},
      {3, nullptr},  // arrow and back
      {5, "CURSOR SIZEWE"},
      {6, nullptr},
      {7, nullptr},
      {17, nullptr},
      {8, "CURSOR CROSS"},
      {9, "CURSOR SIZENESW"},
      {10, "CURSOR SIZENWSE"},
      {11, "CURSOR SIZEALL"},
      {12, nullptr},  // both hands
      {13, "CURSOR NO"},
      {14, "CURSOR SIZENS"},
      {15, nullptr},
      {16, nullptr},
      {-1, "CURSOR ARROW"},
  };

  CursorWindows windows(cursors);
  ASSERT_TRUE(windows.ready()) << windows.err();
  ASSERT_TRUE(windows.enter(steps[0].window));

  // Extra arguments and input lines, even host commands, change nothing: the
  // reports that follow them show the run going on as before.
  SessionTranscript t;
  auto monitor = test::startHelper(t, {"cursor", "ignored", "Q"});
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(monitor->send("Q"));
  ASSERT_TRUE(monitor->send("E"));
  ASSERT_TRUE(monitor->send("B 300000"));
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE("window " + std::to_string(step.window));
    ASSERT_TRUE(windows.enter(step.window));
    if (step.reported) {
      expected.push_back(step.reported);
      ASSERT_TRUE(t.waitForCount(expected.size(), 5s)) << "waiting for " << step.reported;
    } else {
      // A new run names the shape the monitor has been looking at meanwhile.
      EXPECT_EQ(firstReportOfANewRun(), expected.back());
      ASSERT_TRUE(monitor->send("Q"));
      ASSERT_TRUE(monitor->send(""));
    }
    // Whatever came so far: nothing between the expected reports.
    ASSERT_EQ(t.texts(), expected);
  }

  monitor->closeInput();
  const auto status = monitor->waitFor(2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
  EXPECT_EQ(monitor->streamError(), "");
  EXPECT_EQ(t.types(), std::string(expected.size(), 'I')) << "info texts only";
  EXPECT_EQ(t.texts(), expected);
  EXPECT_EQ(monitor->errorOutput(), "");
}

// An XSETTINGS manager (xsettingsd, as a desktop without GNOME's settings
// daemon runs) that announces `theme` to GTK programs while it lives.
class XSettingsManager {
 public:
  explicit XSettingsManager(const std::string& theme) {
    const std::string file = ::testing::TempDir() + "/xsettingsd.conf";
    std::ofstream(file) << "Gtk/CursorThemeName \"" << theme << "\"\n";
    child_.emplace(std::vector<std::string>{"xsettingsd", "-c", file},
                   test::ChildOptions::silent());
    for (int i = 0; i < 50 && !owned(); ++i) std::this_thread::sleep_for(100ms);
  }
  static bool owned() {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    return display && XGetSelectionOwner(display.get(), XInternAtom(display.get(), "_XSETTINGS_S0",
                                                                    False)) != None;
  }

 private:
  std::optional<test::ChildProcess> child_;
};

// GTK programs draw from their own setting (XSETTINGS, or GNOME's settings),
// X programs from the X cursor default theme: an i-beam drawn from a theme
// other than the job's default is still an i-beam. Without anything naming
// the program's theme it is not recognised (the last case, which shows that
// the others test something).
TEST(CursorMonitorE2ETest, AnIBeamDrawnFromAnotherThemeThanTheXDefaultIsAnIBeam) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  ASSERT_TRUE(test::CursorThemeHome::installed(test::kSecondCursorTheme))
      << test::kSecondCursorTheme << ": scripts/install-deps.sh installs it";
  ASSERT_FALSE(XSettingsManager::owned()) << "the test display runs no XSETTINGS manager";
  const std::string second = test::kSecondCursorTheme;
  struct Case {
    const char* name;
    std::string drawnFrom;   // the theme the other program draws from
    std::string jobDefault;  // the job's X cursor default theme; empty: the machine's
    std::string announced;   // the XSETTINGS manager's theme; empty: none runs
    const char* ibeam;       // how the job names the program's i-beam
  };
  const Case cases[] = {
      {.name = "GNOME's setting, another X default",
       .drawnFrom = "Adwaita",
       .jobDefault = second,
       .announced = "",
       .ibeam = "CURSOR IBEAM"},
      {.name = "the XSETTINGS theme",
       .drawnFrom = second,
       .jobDefault = "",
       .announced = second,
       .ibeam = "CURSOR IBEAM"},
      {.name = "a theme nothing names",
       .drawnFrom = second,
       .jobDefault = "",
       .announced = "",
       .ibeam = "CURSOR ARROW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<XSettingsManager> manager;
    if (!c.announced.empty()) {
      manager.emplace(c.announced);
      ASSERT_TRUE(XSettingsManager::owned());
    }
    std::optional<test::CursorThemeHome> home;
    std::vector<std::string> jobEnv;
    if (!c.jobDefault.empty()) {
      home.emplace(c.jobDefault);
      jobEnv.push_back(home->env());
    }
    CursorWindows drawer({"xterm"}, {"XCURSOR_THEME=" + c.drawnFrom});
    ASSERT_TRUE(drawer.ready()) << drawer.err();
    ASSERT_TRUE(drawer.enter(0));

    SessionTranscript t;
    auto monitor = test::startHelper(t, {"cursor"}, {.extraEnv = jobEnv});
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(t.waitForCount(1, 5s));
    monitor->closeInput();
    ASSERT_TRUE(monitor->waitFor(2s));
    EXPECT_EQ(t.texts(), std::vector<std::string>{c.ibeam});
  }
}

TEST(CursorMonitorE2ETest, ADisplayThatRefusesOrNeverAnswersSendsNothingAndInputEndsTheRun) {
  for (const bool refuses : {true, false}) {
    SCOPED_TRACE(refuses ? "refuses" : "never answers");
    auto display = test::SilentListener::xDisplay();
    ASSERT_TRUE(display);
    SessionTranscript t;
    auto monitor = test::startHelper(
        t, {"cursor"},
        {.extraEnv = {"DISPLAY=:" + std::to_string(display->display())}, .removeEnv = {"DISPLAY"}});
    ASSERT_TRUE(monitor);
    if (refuses) {
      // Turned away, the monitor finds no cursor at each tick. The first of
      // them has come by the time a new run on the test's display reports.
      ASSERT_TRUE(display->hangUpOnClient(5s));
      EXPECT_NE(firstReportOfANewRun(), "");
    } else {
      // Its set-up now waits on the display for good.
      ASSERT_TRUE(display->waitForClient(5s));
    }
    monitor->closeInput();
    const auto status = monitor->waitFor(2s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "exit code 0");
    EXPECT_EQ(t.types(), "");
    EXPECT_EQ(monitor->errorOutput(), "");
  }
}

}  // namespace
}  // namespace sky
