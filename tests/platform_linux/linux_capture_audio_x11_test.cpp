// System audio in capture runs of the built helper on the Linux platform,
// under the private session; one test brings up an audio server of its own
// to kill.
#include <gtest/gtest.h>

#include "platform_pulse/private_pulse_server.h"
#include "session_support/x_session.h"
#include "support/framed_reader.h"
#include "support/helper_run.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using host::SessionRecord;
using host::SessionTranscript;
using host::SkfType;

// The length is given because the text holds zero bytes: built from the bare literal, the string
// would end at the first of them.
const std::string kAudioHeader("\x80\xBB\x00\x00\x02\x00\x10\x00", 8);

std::vector<std::string> captureWithAudio() {
  return {"capture", test::firstDisplayId(), "640", "360", "30", "1000000", "audio"};
}

TEST(LinuxCaptureAudioTest, ScreenAndSoundFlowInOneRun) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-session.sh";
  SessionTranscript t;
  auto session = test::startHelper(t, captureWithAudio(), {.policy = "S"});
  ASSERT_TRUE(session);
  test::ChildProcess tone(
      {"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "3", "sine", "440"},
      test::ChildOptions::silent());
  // Both kinds have to turn up within one run, so neither a run with screen only nor one with
  // sound only gets past this wait.
  EXPECT_TRUE(t.waitFor(
      [](const SessionRecord& r) {
        return countOf(r.messages, SkfType::kNotice) >= 1 &&
               countOf(r.messages, SkfType::kAudio) >= 20;
      },
      10s));
  const auto texts = t.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "READY 640x360");
  for (const auto& m : t.messages()) {
    if (m.type != SkfType::kAudio) continue;
    // Fatal on purpose: the next line reads eight bytes from the payload, which a shorter one does
    // not have.
    ASSERT_GE(m.payload.size(), 8u);
    ASSERT_EQ(std::string(m.payload.begin(), m.payload.begin() + 8), kAudioHeader);
    // The bytes after the header must come in groups of four; a payload of 8 + 1920 bytes passes,
    // one of 8 + 1922 does not.
    ASSERT_EQ((m.payload.size() - 8) % 4, 0u);
  }
  session->quit();
  const auto status = session->waitFor(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text(), "exit code 0");
}

TEST(LinuxCaptureAudioTest, AnUnreachableAudioServerFailsTheStart) {
  // runProcess is given the whole command line, so the binary goes in front of the arguments that
  // startHelper takes alone.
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
  // Exactly one text means that no READY line went out before the error.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("ERR capture audio server unreachable: ")) << texts[0];
}

TEST(LinuxCaptureAudioTest, AnAudioServerThatDiesEndsTheRunWith3) {
  test::PrivatePulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  SessionTranscript t;
  auto session = test::startHelper(
      t, captureWithAudio(), {.policy = "S", .extraEnv = {"PULSE_SERVER=" + pulse.address()}});
  ASSERT_TRUE(session);
  auto textCount = [](size_t n) {
    // The count is captured by value because the returned predicate outlives this call's
    // parameter.
    return [n](const SessionRecord& r) { return countOf(r.messages, SkfType::kInfo) >= n; };
  };
  // READY has to be seen before the server is killed; otherwise the death could fall into the
  // start and be reported as a failed start instead of a stopped run.
  ASSERT_TRUE(t.waitFor(textCount(1), 10s));
  ASSERT_EQ(t.texts()[0], "READY 640x360");

  pulse.kill();
  // The predicate counts from the beginning of the transcript, so two means READY plus one new
  // text.
  ASSERT_TRUE(t.waitFor(textCount(2), 5s));
  EXPECT_EQ(t.texts()[1], "ERR stopped audio server connection lost");
  const auto status = session->waitFor(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text(), "exit code 3");
  EXPECT_EQ(session->errorOutput(), "");
}

}  // namespace
}  // namespace sky
