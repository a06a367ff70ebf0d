// Runs in the Wayland session of scripts/with-session.sh (SKY_SESSION=wayland),
// whose audio server is PipeWire's PulseAudio server with a null sink
// "cap_sink" as the default. Elsewhere it skips itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "host/audio_payload.h"
#include "support/child_process.h"
#include "support/helper_run.h"
#include "support/run_process.h"
#include "support/test_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using host::SkfType;

std::string firstListedDisplay() {
  const auto listed = test::runProcess({test::binaryPath(), "displays"}, {.timeout = 10s});
  std::istringstream lines(listed.out);
  std::string id;
  lines >> id;
  return id;
}

bool onPipeWirePulse() {
  const auto info = test::runProcess({"/usr/bin/pactl", "info"}, {.timeout = 5s});
  return info.out.find("on PipeWire") != std::string::npos;
}

// Counts the left channel from the tone's onset on, until a second of it is in;
// every payload must decode as 48 kHz stereo.
TEST(PipeWirePulseAudioTest, ATonePlayedToTheDefaultSinkArrivesAsAudioMessages) {
  if (!test::inWaylandTestSession()) GTEST_SKIP() << "needs the Wayland test session";
  ASSERT_TRUE(onPipeWirePulse()) << "the session's audio server is not pipewire-pulse";
  const std::string id = firstListedDisplay();
  ASSERT_FALSE(id.empty());
  host::SessionTranscript t;
  auto session = test::startHelper(t, {"capture", id, "640", "360", "30", "1000000", "audio"});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(
      [](const host::SessionRecord& r) { return countOf(r.messages, SkfType::kInfo) > 0; }, 15s));
  ASSERT_EQ(t.texts(), std::vector<std::string>{"READY 640x360"});

  test::ChildProcess tone({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "3",
                           "sine", "440", "gain", "-6"},
                          test::ChildOptions::silent());
  size_t seen = 0, loud = 0, frames = 0;
  bool wellFormed = true;
  auto aSecondOfTone = [&](const host::SessionRecord& r) {
    for (; seen < r.messages.size(); ++seen) {
      const auto& m = r.messages[seen].message;
      if (m.type != SkfType::kAudio) continue;
      auto audio = host::decodeAudioPayload(m.payload);
      wellFormed = wellFormed && audio && audio->sampleRate == 48000;
      if (!wellFormed) return true;
      for (size_t i = 0; i < audio->frames(); ++i) {
        if (loud > 0 || std::abs(audio->left(i)) > 1000) ++loud;
      }
      frames += audio->frames();
    }
    return loud >= 48000;
  };
  EXPECT_TRUE(t.waitFor(aSecondOfTone, 8s))
      << frames << " frames of audio, " << loud << " from the tone's onset";
  EXPECT_TRUE(wellFormed) << "an audio payload that is not 48 kHz 16-bit stereo";
  ASSERT_TRUE(session->quit());
  const auto status = session->waitFor(3s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
}

}  // namespace
}  // namespace sky
