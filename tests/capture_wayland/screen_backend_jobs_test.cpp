// Which screen backend the built helper uses, seen from the host: a Wayland
// session that offers no screen cast we can use gets its own error, and the
// backend variable wins over the session. No display or compositor is needed.
#include <gtest/gtest.h>

#include "support/helper_run.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// Everything that could point the helper at a real desktop is taken out first.
const std::vector<std::string> kDesktopVariables = {
    "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "SKYLANTERN_CAPTURE_BACKEND",
    "DBUS_SESSION_BUS_ADDRESS"};
constexpr const char* kNoBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus";

TEST(ScreenBackendJobsTest, EachJobAnswersForTheBackendItWasGiven) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::string captureText;
  } cases[] = {
      {.name = "Wayland display, GNOME's API not on the bus",
       .env = {"WAYLAND_DISPLAY=wayland-none", kNoBus},
       .captureText = "ERR capture screen capture unavailable on this desktop"},
      {.name = "Wayland session type alone",
       .env = {"XDG_SESSION_TYPE=wayland", kNoBus},
       .captureText = "ERR capture screen capture unavailable on this desktop"},
      {.name = "the portal forced outside a Wayland session",
       .env = {"SKYLANTERN_CAPTURE_BACKEND=portal", kNoBus},
       .captureText = "ERR capture screen capture unavailable on this desktop"},
      {.name = "X11 forced in a Wayland session",
       .env = {"SKYLANTERN_CAPTURE_BACKEND=x11", "WAYLAND_DISPLAY=wayland-none", kNoBus},
       .captureText = "ERR noperm cannot open the X display"},
      {.name = "an unknown backend name is ignored",
       .env = {"SKYLANTERN_CAPTURE_BACKEND=wayland", "XDG_SESSION_TYPE=wayland", kNoBus},
       .captureText = "ERR capture screen capture unavailable on this desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::SessionTranscript t;
    auto session = test::startHelper(t, {"capture", "1", "640", "360", "30", "1000000"},
                                     {.extraEnv = c.env, .removeEnv = kDesktopVariables});
    ASSERT_TRUE(session);
    const auto status = session->waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "exit code 2");
    EXPECT_EQ(t.texts(), std::vector<std::string>{c.captureText});
    EXPECT_EQ(session->streamError(), "");

    // Nothing about the backend on stdout: one word, and no displays at all.
    const test::RunOptions options{.extraEnv = c.env, .removeEnv = kDesktopVariables};
    const auto access = test::runProcess({test::binaryPath(), "permission-status"}, options);
    EXPECT_EQ(access.exitCode, 0);
    EXPECT_EQ(access.out, "DENIED\n");
    const auto displays = test::runProcess({test::binaryPath(), "displays"}, options);
    EXPECT_EQ(displays.exitCode, 0);
    EXPECT_EQ(displays.out, "");
  }
}

}  // namespace
}  // namespace sky
