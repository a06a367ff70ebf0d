// System audio in capture runs of the built helper on the Linux platform,
// under the private session; one test brings up an audio server of its own
// to kill.
#include <gtest/gtest.h>

#include "platform_pulse/private_pulse_server.h"
#include "session_support/capture_host.h"
#include "session_support/x_session.h"
#include "support/framed_reader.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

const std::string kAudioHeader("\x80\xBB\x00\x00\x02\x00\x10\x00", 8);

std::vector<std::string> captureWithAudio() {
  return {"capture", test::firstDisplayId(), "640", "360", "30", "1000000", "audio"};
}

TEST(LinuxCaptureAudioTest, ScreenAndSoundFlowInOneRun) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-session.sh";
  test::CaptureHost host(captureWithAudio());
  test::ChildProcess tone(
      {"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "3", "sine", "440"},
      test::ChildOptions::silent());
  bool ready = false;
  int notices = 0;
  int audio = 0;
  while (auto m = host.next(5s)) {
    if (m->type == 2) {
      ++notices;
      host.send("S");
    }
    if (m->type == 3) ready = ready || m->payload == "READY 640x360";
    if (m->type == 4) {
      ++audio;
      ASSERT_EQ(m->payload.substr(0, 8), kAudioHeader);
      ASSERT_EQ((m->payload.size() - 8) % 4, 0u);
    }
    if (ready && notices >= 1 && audio >= 20) break;
  }
  EXPECT_TRUE(ready);
  EXPECT_GE(notices, 1);
  EXPECT_GE(audio, 20);
  host.send("Q");
  const auto status = host.process().waitExit(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exitCode, 0);
}

TEST(LinuxCaptureAudioTest, AnUnreachableAudioServerFailsTheStart) {
  std::vector<std::string> argv = captureWithAudio();
  argv.insert(argv.begin(), test::binaryPath());
  auto r = test::runProcess(argv, {.closeInput = false,
                                   .timeout = 15s,
                                   .extraEnv = {"PULSE_SERVER=unix:/nonexistent/skylantern-native"},
                                   .removeEnv = {"PULSE_SERVER"}});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "");
  auto stream = test::parseFramedStream(r.out);
  EXPECT_EQ(stream.error, "");
  const auto texts = test::infoTexts(stream);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("ERR capture audio server unreachable: ")) << texts[0];
}

TEST(LinuxCaptureAudioTest, AnAudioServerThatDiesEndsTheRunWith3) {
  test::PrivatePulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  test::CaptureHost host(captureWithAudio(), {"PULSE_SERVER=" + pulse.address()});
  auto nextText = [&] {
    while (auto m = host.next(5s)) {
      if (m->type == 2) host.send("S");
      if (m->type == 3) return m->payload;
    }
    return std::string("(no text)");
  };
  ASSERT_EQ(nextText(), "READY 640x360");

  pulse.kill();
  EXPECT_EQ(nextText(), "ERR stopped audio server connection lost");
  const auto status = host.process().waitExit(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exitCode, 3);
  EXPECT_EQ(host.standardError(), "");
}

}  // namespace
}  // namespace sky
