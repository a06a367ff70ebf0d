// How a capture run ends, as the host sees it, under the private display of
// the test session; one test brings up a server of its own to kill.
#include <gtest/gtest.h>

#include "session_support/x_session.h"
#include "support/child_process.h"
#include "support/framed_reader.h"
#include "support/helper_run.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using host::SessionTranscript;
using host::SkfType;
using Clock = std::chrono::steady_clock;

bool hasText(const host::SessionRecord& r) { return countOf(r.messages, SkfType::kInfo) > 0; }

TEST(CaptureEndsTest, EachEndHasItsCodeAndTexts) {
  const std::string display = test::firstDisplayId();
  ASSERT_FALSE(display.empty());
  enum class Action { kNone, kCloseInput, kQuit };
  const struct {
    const char* name;
    std::string display;
    Action action;
    std::chrono::milliseconds within;  // from the action to the exit
    std::string status;
    std::vector<std::string> texts;
  } cases[] = {
      {.name = "no such display",
       .display = "4294967295",
       .action = Action::kNone,
       .within = 10s,
       .status = "exit code 2",
       .texts = {"ERR capture display not found"}},
      {.name = "input closed after READY",
       .display = display,
       .action = Action::kCloseInput,
       .within = 500ms,
       .status = "exit code 0",
       .texts = {"READY 320x240"}},
      {.name = "Q after READY",
       .display = display,
       .action = Action::kQuit,
       .within = 1500ms,
       .status = "exit code 0",
       .texts = {"READY 320x240"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionTranscript t;
    // Notices are passed, so that the run has nothing in flight but the stream.
    auto session = test::startHelper(t, {"capture", c.display, "320", "240", "30", "1000000"},
                                     {.policy = "S"});
    ASSERT_TRUE(session);
    if (c.action != Action::kNone) {
      ASSERT_TRUE(t.waitFor(hasText, 10s));
    }
    const auto acted = Clock::now();
    if (c.action == Action::kCloseInput) session->closeInput();
    if (c.action == Action::kQuit) {
      ASSERT_TRUE(session->quit());
    }
    const auto status = session->waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_LT(Clock::now() - acted, c.within);
    EXPECT_EQ(status->text(), c.status);
    EXPECT_EQ(t.texts(), c.texts);
    EXPECT_EQ(session->streamError(), "");
    EXPECT_EQ(session->errorOutput(), "");
  }
}

TEST(CaptureEndsTest, AHostThatClosesOurOutputEndsTheRunQuietly) {
  test::ChildProcess painter({test::painterPath(), "box", "--fps", "30"},
                             test::ChildOptions::silent());
  // The host's session never lets go of the helper's output; a plain child
  // process does, which is this host going away.
  test::ChildProcess helper(
      {test::binaryPath(), "capture", test::firstDisplayId(), "640", "360", "30", "1000000"});
  ASSERT_TRUE(helper.readUntil(
      [](const std::string& out) {
        const auto texts = test::infoTexts(test::parseFramedStream(out));
        return !texts.empty() && texts.front().starts_with("READY ");
      },
      5s));
  helper.closeOutput();
  // The next notice or frame meets a closed pipe.
  const auto status = helper.waitExit(5000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, 0);
  EXPECT_EQ(status->exitCode, 0);
}

TEST(CaptureEndsTest, KillingTheXServerStopsTheRunWithCode3) {
  test::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  const std::vector<std::string> env = {"DISPLAY=" + server.display()};
  const std::string id = test::firstDisplayId(env);
  ASSERT_FALSE(id.empty());
  SessionTranscript t;
  auto session =
      test::startHelper(t, {"capture", id, "640", "360", "30", "1000000"}, {.extraEnv = env});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(hasText, 5s));
  server.kill();
  const auto status = session->waitFor(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 3");
  EXPECT_EQ(t.texts(),
            (std::vector<std::string>{"READY 640x360", "ERR stopped X server connection lost"}));
  EXPECT_EQ(session->errorOutput(), "");
}

}  // namespace
}  // namespace sky
