// The session against a fake helper that speaks the protocol and reports
// each command it reads as "GOT <line>", and against the real binary for
// what it already does.
#include "host/helper_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "app/usage.h"
#include "host/fake_helper_stream.h"
#include "support/run_process.h"
#include "support/session_transcript.h"

namespace sky::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Drives HelperSession against child processes and checks what comes back: messages, answers, exit
// status and collected standard error. startFake() puts a test's options behind a fixed capture
// command line and hands the session the callbacks of a SessionTranscript, which records the
// traffic for the assertions. The fake echoes the commands it reads, so a test can compare what
// the host says it sent with what arrived. Tests declare the transcript before the session, so it
// is destroyed last and the callbacks keep a live target. The last two tests start the real binary
// instead.
std::unique_ptr<HelperSession> startFake(SessionTranscript& t, std::vector<std::string> options,
                                         const char* policy = "E") {
  std::vector<std::string> argv = {FAKE_HELPER, "capture", "0", "640", "480", "30", "1000000"};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string error;
  auto session = HelperSession::start(
      {.argv = argv, .policy = *NoticePolicy::parse(policy), .events = t.events()}, error);
  EXPECT_TRUE(session) << error;
  return session;
}

// The bound turns a helper that never ends into an empty result, which the callers' ASSERT_TRUE
// reports, instead of a test run that hangs.
std::optional<ExitStatus> waitBounded(HelperSession& session) { return session.waitFor(20s); }

TEST(HelperSessionTest, PolicyEAnswersEachNoticeAndEachBringsItsFrame) {
  SessionTranscript t;
  // The fake sends a new notice when the previous one is answered, and exits after the answer to
  // the fourth, so no Q is needed to end this run.
  auto session = startFake(t, {"--notices", "4", "--end-code", "0"});
  const auto status = waitBounded(*session);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
  EXPECT_EQ(t.answers(), "EEEE");
  EXPECT_EQ(t.types(), "INIVNIVNIVNIV");
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& m : t.messages())
    if (m.type == SkfType::kVideo) frames.push_back(m.payload);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], fake::fakeVideoPayload(true, 0));
  // Frame 0 is a key frame because the fake starts with one pending; frame 3 is a plain one whose
  // last byte is 0x10 + 3 = 0x13.
  EXPECT_EQ(frames[3], fake::fakeVideoPayload(false, 3));
  EXPECT_EQ(t.texts().front(), "READY 640x480");
  EXPECT_EQ(session->streamError(), "");
}

TEST(HelperSessionTest, OtherPoliciesSkipOrSpaceTheirEncodes) {
  struct Case {
    const char* policy;
    std::string answers;
  };
  // rate:0.01 allows one encode per 100 s: the notices after the first get S.
  // rate:50:wait spaces the encodes 20 ms apart and skips none.
  const std::vector<Case> cases = {{"S", "SSS"}, {"rate:0.01", "ESS"}, {"rate:50:wait", "EEE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    SessionTranscript t;
    auto session = startFake(t, {"--notices", "3", "--end-code", "0"}, c.policy);
    ASSERT_TRUE(waitBounded(*session));
    EXPECT_EQ(t.answers(), c.answers);
    // Rebuilt from the echoes, "GOT E", "GOT S", "GOT S" gives "ESS". It must equal the host's own
    // record, so an answer noted but not delivered fails here.
    std::string got;  // what reached the helper
    for (const auto& text : t.texts())
      if (text.starts_with("GOT ")) got += text.substr(4);
    EXPECT_EQ(got, c.answers);
  }
}

TEST(HelperSessionTest, KeyBitrateAndQuitReachTheHelperInOrder) {
  SessionTranscript t;
  // With no notices there are no E or S answers to mix with the three commands, so the list of
  // texts below can be exact. Code 7 shows that the exit came through Q, as the other ends of the
  // fake give 0 here.
  auto session = startFake(t, {"--notices", "0", "--quit-code", "7"});
  EXPECT_TRUE(session->requestKeyFrame());
  EXPECT_TRUE(session->setBitrate(300000));
  EXPECT_TRUE(session->quit());
  const auto status = waitBounded(*session);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);
  EXPECT_THAT(t.texts(), ElementsAre("READY 640x480", "GOT K", "GOT B 300000", "GOT Q"));
  // The helper is gone and its input with it.
  EXPECT_FALSE(session->send("E"));
}

TEST(HelperSessionTest, ClosingTheInputEndsTheHelperWithItsCode) {
  SessionTranscript t;
  // Without --end-code the fake reads on after its one notice is answered, so the end of its input
  // is what stops it, and code 5 proves that path.
  auto session = startFake(t, {"--notices", "1", "--eof-code", "5"}, "S");
  session->closeInput();
  const auto status = waitBounded(*session);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited());
  EXPECT_EQ(status->code, 5);
  EXPECT_FALSE(session->send("Q"));
}

TEST(HelperSessionTest, DeathBySignalIsReportedAsTheSignal) {
  SessionTranscript t;
  // The fake raises the signal on itself when it reads Q, before it can return its quit code.
  auto session = startFake(t, {"--notices", "0", "--quit-signal", std::to_string(SIGTERM)});
  session->quit();
  const auto status = waitBounded(*session);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exited());
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_EQ(status->text(), "signal 15 (Terminated)");
}

TEST(HelperSessionTest, BrokenStreamIsNamedAndTheHelperLetGo) {
  SessionTranscript t;
  // No notice follows the garbage, and --eof-code 4 differs from the quit code 0, which tells a
  // closed input from a Q.
  auto session = startFake(t, {"--garbage", "--notices", "0", "--eof-code", "4"});
  const auto status = waitBounded(*session);
  ASSERT_TRUE(status);
  // "READY 640x480" is 9 + 13 bytes; the bad type byte is the fifth after.
  EXPECT_EQ(session->streamError(), "unknown message type 9 at offset 26");
  EXPECT_EQ(t.types(), "I");
  // Its input was closed: the helper ended at the end of it.
  EXPECT_EQ(status->code, 4);
}

TEST(HelperSessionTest, HelperThatCannotStartGivesTheReason) {
  SessionTranscript t;
  std::string error;
  auto session = HelperSession::start(
      {.argv = {"/nonexistent/helper", "cursor"}, .events = t.events()}, error);
  EXPECT_FALSE(session);
  EXPECT_EQ(error, "cannot start /nonexistent/helper: No such file or directory");
}

TEST(HelperSessionTest, UsageOnStandardErrorIsCollected) {
  SessionTranscript t;
  // The fake writes this text and returns before it sends READY, hence the empty message list.
  auto session = startFake(t, {"--usage"});
  const auto status = waitBounded(*session);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  EXPECT_THAT(session->errorOutput(), HasSubstr("usage: fake_helper"));
  EXPECT_TRUE(t.messages().empty());
}

TEST(HelperSessionTest, DestroyingTheSessionEndsAndReapsARunningHelper) {
  SessionTranscript t;
  auto session = startFake(t, {"--notices", "1"}, "S");
  session.reset();  // closes the input; the fake ends at the end of it
  // This test's process has no child left, not even a zombie.
  int status = 0;
  // With WNOHANG a child still running would give 0 and a zombie its pid; -1 with ECHILD needs
  // both to be absent. A child left behind by an earlier test in the same process would fail this
  // too.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(HelperSessionRealBinaryTest, MalformedCommandGetsTheUsageTextAndExitOne) {
  SessionTranscript t;
  std::string error;
  auto session = HelperSession::start(
      {.argv = {sky::test::binaryPath(), "bogus"}, .events = t.events()}, error);
  ASSERT_TRUE(session) << error;
  const auto status = waitBounded(*session);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  // Compared whole, so extra output on standard error fails as well.
  EXPECT_EQ(session->errorOutput(), kUsageText);
  EXPECT_TRUE(t.messages().empty());
}

TEST(HelperSessionRealBinaryTest, CursorEndsAtTheEndOfItsInput) {
  SessionTranscript t;
  std::string error;
  auto session = HelperSession::start(
      {.argv = {sky::test::binaryPath(), "cursor"}, .events = t.events()}, error);
  ASSERT_TRUE(session) << error;
  session->closeInput();
  const auto status = waitBounded(*session);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
  EXPECT_EQ(session->errorOutput(), "");
  EXPECT_EQ(session->streamError(), "");
}

}  // namespace
}  // namespace sky::host
