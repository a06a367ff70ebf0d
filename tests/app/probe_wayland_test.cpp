// The built helper's `probe` in the GNOME Wayland test session
// (SKY_SESSION=wayland scripts/with-session.sh): GNOME's screen cast, mutter's
// headless monitor, the encoder and PipeWire's PulseAudio server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/probe_lines.h"
#include "support/test_session.h"

namespace sky {
namespace {

using test::expectWellFormedProbe;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

TEST(ProbeWaylandTest, NamesGnomeItsMonitorTheEncoderAndPipeWiresPulseServer) {
  if (!test::inWaylandTestSession()) GTEST_SKIP() << "needs the Wayland test session";
  const auto r = test::runProcess({test::binaryPath(), "probe"});
  expectWellFormedProbe(r);
  EXPECT_THAT(r.out, HasSubstr("backend: gnome (a Wayland session: WAYLAND_DISPLAY="));
  EXPECT_THAT(r.out, HasSubstr("; org.gnome.Mutter.ScreenCast on the session bus)\n"));
  EXPECT_THAT(r.out, HasSubstr("\ndisplay: 3715253869 0 0 1280 720 Meta-0\n"));
  EXPECT_THAT(r.out, HasSubstr("\npermission: GRANTED\n"));
  EXPECT_THAT(r.out, HasSubstr("\nencoder: opens at 1280x720 (the first display's size)\n"));
  EXPECT_THAT(r.out, ContainsRegex("\naudio-server: PulseAudio \\(on PipeWire [0-9.]+\\)"));
  EXPECT_THAT(r.out, HasSubstr("\naudio-sink: cap_sink (audio records its monitor "
                               "cap_sink.monitor)\n"));
  EXPECT_THAT(r.out, HasSubstr("\ncursor: gnome "));
}

}  // namespace
}  // namespace sky
