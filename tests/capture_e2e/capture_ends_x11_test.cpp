// Runs under the private display of the test session; one test brings up a
// server of its own to kill.
#include <gtest/gtest.h>
#include <signal.h>

#include "session_support/capture_host.h"
#include "session_support/x_session.h"
#include "support/framed_reader.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads until READY (answering notices), so the stream is running.
bool untilReady(test::CaptureHost& host) {
  while (auto m = host.next(5s)) {
    if (m->type == 2) host.send("S");
    if (m->type == 3) return m->payload.starts_with("READY ");
  }
  return false;
}

TEST(CaptureEndsTest, ADisplayNoMonitorHasFailsTheStart) {
  auto r = test::runProcess({test::binaryPath(), "capture", "123456", "640", "360", "30", "1000000"},
                            {.closeInput = false, .timeout = 10s});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "");
  auto stream = test::parseFramedStream(r.out);
  EXPECT_EQ(stream.error, "");
  EXPECT_EQ(test::infoTexts(stream), std::vector<std::string>{"ERR capture display not found"});
}

TEST(CaptureEndsTest, QEndsTheRunWithinASecond) {
  test::CaptureHost host({"capture", test::firstDisplayId(), "640", "360", "30", "1000000"});
  ASSERT_TRUE(untilReady(host));
  const auto asked = Clock::now();
  host.send("Q");
  const auto status = host.process().waitExit(3000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exitCode, 0);
  EXPECT_LT(Clock::now() - asked, 1500ms);
}

TEST(CaptureEndsTest, TheEndOfStandardInputEndsTheRunAtOnce) {
  test::CaptureHost host({"capture", test::firstDisplayId(), "640", "360", "30", "1000000"});
  ASSERT_TRUE(untilReady(host));
  const auto closed = Clock::now();
  host.process().closeInput();
  const auto status = host.process().waitExit(3000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exitCode, 0);
  EXPECT_LT(Clock::now() - closed, 500ms);
}

TEST(CaptureEndsTest, AHostThatClosesOurOutputEndsTheRunQuietly) {
  test::ChildProcess painter({test::painterPath(), "box", "--fps", "30"},
                             test::ChildOptions::silent());
  test::CaptureHost host({"capture", test::firstDisplayId(), "640", "360", "30", "1000000"});
  ASSERT_TRUE(untilReady(host));
  host.process().closeOutput();
  // The next notice or frame meets a closed pipe.
  const auto status = host.process().waitExit(5000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, 0);
  EXPECT_EQ(status->exitCode, 0);
}

TEST(CaptureEndsTest, KillingTheXServerStopsTheRunWithCode3) {
  test::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  const auto displays = test::runProcess({test::binaryPath(), "displays"},
                                         {.extraEnv = {"DISPLAY=" + server.display()},
                                          .removeEnv = {"DISPLAY"}});
  const std::string id = displays.out.substr(0, displays.out.find(' '));
  ASSERT_FALSE(id.empty());
  test::CaptureHost host({"capture", id, "640", "360", "30", "1000000"},
                         {"DISPLAY=" + server.display()});
  ASSERT_TRUE(untilReady(host));
  server.kill();
  std::vector<std::string> infos;
  while (auto m = host.next(5s)) {
    if (m->type == 3) infos.push_back(m->payload);
  }
  const auto status = host.process().waitExit(3000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exitCode, 3);
  EXPECT_EQ(infos, std::vector<std::string>{"ERR stopped X server connection lost"});
}

}  // namespace
}  // namespace sky
