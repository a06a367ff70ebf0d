// The built helper's `probe` in the private X session (scripts/with-session.sh):
// the backend it would capture with, the display, the encoder and the audio
// server; and with every service out of reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/probe_lines.h"

namespace sky {
namespace {

using test::expectWellFormedProbe;
using ::testing::HasSubstr;

// The trailing "ignored" argument runs in the normal case on purpose: a word after `probe` must
// change neither the output nor the result.
TEST(ProbeX11Test, NamesTheX11BackendTheDisplayTheEncoderAndTheAudioServer) {
  // ASSERT rather than EXPECT, since without a DISPLAY the comparison below would fail line by
  // line and hide the real cause.
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  test::expectProbeOfSession(test::runProcess({test::binaryPath(), "probe", "ignored"}),
                             {.backend = "x11 (not a Wayland session: WAYLAND_DISPLAY unset",
                              .display = "60 0 0 1920 1080 screen",
                              .encoder = "opens at 1920x1080 (the first display's size)",
                              .audioServer = "pulseaudio [0-9.]+",
                              .cursor = "x11 "});
}

TEST(ProbeX11Test, EveryServiceMissingIsNoneAndTheExitCodeZero) {
  // All four variables appear both in the removals and in the additions, so the child is meant to
  // see the unreachable addresses in place of the session's own.
  const auto r = test::runProcess(
      {test::binaryPath(), "probe"},
      {.extraEnv = {"DISPLAY=:9876", "PULSE_SERVER=unix:/nonexistent/pulse",
                    "IBUS_ADDRESS=unix:path=/nonexistent/ibus",
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
       .removeEnv = {"DISPLAY", "PULSE_SERVER", "IBUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}});
  expectWellFormedProbe(r);
  // The newlines around the expected texts pin whole lines, not fragments. The audio-server text
  // stops after "unreachable: " because the reason that follows is left open. The encoder is still
  // tried, at 1920x1080, with no display to take a size from.
  for (const char* line :
       {"\ndisplay: none (cannot open the X display)\n", "\npermission: DENIED\n",
        "\nencoder: opens at 1920x1080 (no display listed)\n",
        "\naudio-server: none (audio server unreachable: ",
        "\nclipboard-owner: none (cannot open the X display)\n",
        "\nibus: none (no IBus daemon answers)\n",
        "\nfile-manager: none (no file manager is running)\n"})
    EXPECT_THAT(r.out, HasSubstr(line));
}

}  // namespace
}  // namespace sky
