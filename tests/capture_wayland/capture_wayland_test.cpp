// The built helper in the GNOME Wayland session of scripts/with-session.sh
// (SKY_SESSION=wayland): mutter headless with a 1280x720 monitor "Meta-0"
// animated by weston-simple-shm. ffmpeg and ffprobe decode what it sent; one
// test runs a compositor of its own to kill, another its own PipeWire. Elsewhere every test skips
// itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/helper_run.h"
#include "support/private_mutter.h"
#include "support/run_process.h"
#include "support/test_session.h"
#include "support/wayland_video.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using host::SessionTranscript;
using host::SkfType;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::PrivateMutter;

auto videoCountAtLeast(size_t n) {
  return [n](const host::SessionRecord& r) { return countOf(r.messages, SkfType::kVideo) >= n; };
}

TEST(CaptureWaylandTest, TheGnomeMonitorStreamsDecodableH264UntilQ) {
  if (!test::inWaylandTestSession())
    GTEST_SKIP() << "needs SKY_SESSION=wayland scripts/with-session.sh";
  const std::string id = test::displayIdOf("Meta-0");
  ASSERT_FALSE(id.empty()) << "mutter's monitor is not listed";
  EXPECT_EQ(test::runProcess({test::binaryPath(), "permission-status"}).out, "GRANTED\n");

  SessionTranscript t;
  auto session = test::startHelper(t, {"capture", id, "1280", "720", "30", "4000000"});
  ASSERT_TRUE(session);
  // weston-simple-shm animates: mutter sends frames, each answered with E.
  ASSERT_TRUE(t.waitFor(videoCountAtLeast(15), 20s)) << "frames of the moving client";
  test::expectQuitEndsOrderly(*session, t, {"READY 1280x720"});

  std::string dir = (fs::path(::testing::TempDir()) / "wayland-capture-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(dir.data()));
  test::expectDecodesAs(t.received(), dir, "width,height,color_range",
                        "width=1280\nheight=720\ncolor_range=pc\n");
  fs::remove_all(dir);
}

TEST(CaptureWaylandTest, AnUnlistedDisplayIsNotFound) {
  if (!test::inWaylandTestSession())
    GTEST_SKIP() << "needs SKY_SESSION=wayland scripts/with-session.sh";
  const std::string id = test::displayIdOf("Meta-0");
  ASSERT_FALSE(id.empty());
  // The listed id with its low bit flipped: shaped like a connector's id, but
  // of no connector here.
  const std::string other = std::to_string(std::stoul(id) ^ 1u);
  SessionTranscript t;
  auto session = test::startHelper(t, {"capture", other, "640", "360", "30", "1000000"});
  ASSERT_TRUE(session);
  const auto status = session->waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 2");
  EXPECT_EQ(t.texts(), std::vector<std::string>{"ERR capture display not found"});
  EXPECT_EQ(session->streamError(), "");
}

TEST(CaptureWaylandTest, TheCompositorDyingStopsTheRunWithCode3WithinASecond) {
  if (!test::inWaylandTestSession())
    GTEST_SKIP() << "needs SKY_SESSION=wayland scripts/with-session.sh";
  PrivateMutter mutter;
  ASSERT_TRUE(mutter.up());
  const std::string id = test::displayIdOf("Meta-0", mutter.env());
  ASSERT_FALSE(id.empty());
  SessionTranscript t;
  auto session = test::startHelper(t, {"capture", id, "640", "360", "30", "1000000"},
                                   {.extraEnv = mutter.env()});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(videoCountAtLeast(5), 20s)) << "frames before the kill";
  const auto killed = Clock::now();
  mutter.kill();
  const auto status = session->waitFor(5s);
  ASSERT_TRUE(status);
  EXPECT_LT(Clock::now() - killed, 1s);
  EXPECT_EQ(status->text(), "exit code 3");
  // mutter's end removes the stream's node; PipeWire itself lives on.
  EXPECT_EQ(t.texts(),
            (std::vector<std::string>{"READY 640x360",
                                      "ERR stopped the screen-cast stream ended: its node was "
                                      "removed"}));
  // Every message the host read is whole: the run ended between two of them.
  EXPECT_EQ(session->streamError(), "");
  EXPECT_EQ(session->errorOutput(), "");
}

TEST(CaptureWaylandTest, PipeWireDyingStopsTheRunWithCode3WithinASecond) {
  if (!test::inWaylandTestSession())
    GTEST_SKIP() << "needs SKY_SESSION=wayland scripts/with-session.sh";
  PrivateMutter mutter(/*ownPipeWire=*/true);
  ASSERT_TRUE(mutter.up());
  const std::string id = test::displayIdOf("Meta-0", mutter.env());
  ASSERT_FALSE(id.empty());
  SessionTranscript t;
  auto session =
      test::startHelper(t, {"capture", id, "640", "360", "30", "1000000"},
                        {.extraEnv = mutter.env(), .removeEnv = test::kSessionPipeWireNames});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(videoCountAtLeast(5), 20s)) << "frames before the kill";
  const auto killed = Clock::now();
  mutter.killPipeWire();
  const auto status = session->waitFor(5s);
  ASSERT_TRUE(status);
  EXPECT_LT(Clock::now() - killed, 1s);
  EXPECT_EQ(status->text(), "exit code 3");
  // The helper's own connection to PipeWire breaks, whatever mutter makes of it.
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"READY 640x360",
                                                 "ERR stopped PipeWire connection lost: Broken "
                                                 "pipe"}));
  // Every message the host read is whole: the run ended between two of them.
  EXPECT_EQ(session->streamError(), "");
  EXPECT_EQ(session->errorOutput(), "");
}

TEST(CaptureWaylandTest, ARotatedMonitorKeepsStreamingLetterboxedUntilQ) {
  if (!test::inWaylandTestSession())
    GTEST_SKIP() << "needs SKY_SESSION=wayland scripts/with-session.sh";
  // A mutter of its own: turning the session's monitor would disturb the other tests.
  PrivateMutter mutter;
  ASSERT_TRUE(mutter.up());
  const std::string id = test::displayIdOf("Meta-0", mutter.env());
  ASSERT_FALSE(id.empty());
  std::string dir = (fs::path(::testing::TempDir()) / "wayland-turn-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(dir.data()));

  SessionTranscript t;
  auto session = test::startHelper(t, {"capture", id, "640", "360", "30", "1000000"},
                                   {.extraEnv = mutter.env()});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(videoCountAtLeast(5), 20s)) << "frames before the turn";
  ASSERT_TRUE(test::fillsTheWidth(test::newestPicture(t, dir), 640, 360));

  // Turned, the monitor is 360x640: a column in the middle of the frame.
  ASSERT_TRUE(test::turnMonitor("Meta-0", 1, mutter.env()));
  EXPECT_TRUE(test::pictureBecomes(t, dir, 640, 360, test::isPillarboxed, 15s))
      << "the turned monitor, letterboxed";
  ASSERT_TRUE(test::turnMonitor("Meta-0", 0, mutter.env()));
  EXPECT_TRUE(test::pictureBecomes(t, dir, 640, 360, test::fillsTheWidth, 15s))
      << "the monitor turned back";
  const size_t before = countOf(t.received(), SkfType::kVideo);
  EXPECT_TRUE(t.waitFor(videoCountAtLeast(before + 10), 20s)) << "frames after both turns";

  test::expectQuitEndsOrderly(*session, t, {"READY 640x360"});
  test::expectDecodesAs(t.received(), dir, "width,height", "width=640\nheight=360\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sky
