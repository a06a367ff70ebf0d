// The built helper's `probe` in the GNOME Wayland test session
// (SKY_SESSION=wayland scripts/with-session.sh): GNOME's screen cast, mutter's
// headless monitor, the encoder and PipeWire's PulseAudio server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/probe_lines.h"
#include "support/test_session.h"

namespace sky {
namespace {

using ::testing::HasSubstr;

TEST(ProbeWaylandTest, NamesGnomeItsMonitorTheEncoderAndPipeWiresPulseServer) {
  if (!test::inWaylandTestSession()) GTEST_SKIP() << "needs the Wayland test session";
  const auto r = test::runProcess({test::binaryPath(), "probe"});
  test::expectProbeOfSession(r, {.backend = "gnome (a Wayland session: WAYLAND_DISPLAY=",
                                 .display = "3715253869 0 0 1280 720 Meta-0",
                                 .encoder = "opens at 1280x720 (the first display's size)",
                                 .audioServer = "PulseAudio \\(on PipeWire [0-9.]+\\) [0-9.]+",
                                 .cursor = "gnome "});
  EXPECT_THAT(r.out, HasSubstr("; org.gnome.Mutter.ScreenCast on the session bus)\n"));
}

}  // namespace
}  // namespace sky
