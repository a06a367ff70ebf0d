// How capture runs on GNOME Wayland start, go on or end when the desktop's
// services misbehave, in the Wayland session of scripts/with-session.sh
// (SKY_SESSION=wayland). Each scenario brings its own fixture: a portal token
// shared in the dialog once, or a mutter with a PipeWire and WirePlumber of
// its own to kill. Elsewhere every scenario skips itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "support/helper_run.h"
#include "support/portal_dialog.h"
#include "support/private_mutter.h"
#include "support/run_process.h"
#include "support/test_session.h"
#include "support/wayland_video.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;
using host::SkfType;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

auto videoCountAtLeast(size_t n) {
  return [n](const host::SessionRecord& r) { return countOf(r.messages, SkfType::kVideo) >= n; };
}

bool hasText(const host::SessionRecord& r) {
  for (const auto& m : r.messages) {
    if (m.message.type == SkfType::kInfo) return true;
  }
  return false;
}

// The portal takes the restore token out of its store for the time between
// SelectSources and Start: captures that start at once with the same token
// must take turns, or all but the first meet a dialog nobody answers (and
// GNOME's portal, closed with its dialogs open, dies and ends the first).
TEST(WaylandFaultScenarios, EightPortalCapturesStartedAtOnceAllStart) {
  if (!inWaylandTestSession()) GTEST_SKIP() << "needs SKY_SESSION=wayland scripts/with-session.sh";
  std::string dir = (fs::path(::testing::TempDir()) / "portal-burst-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(dir.data()));
  struct Remove {
    fs::path dir;
    ~Remove() { fs::remove_all(dir); }
  } remove{dir};
  const std::vector<std::string> env = {"SKYLANTERN_CAPTURE_BACKEND=portal",
                                        "XDG_STATE_HOME=" + dir};
  ASSERT_EQ(permissionRequestAnsweredWith({kPortalMonitorRow, kPortalShareButton}, env).out,
            "GRANTED\n");
  std::istringstream listed(runProcess({binaryPath(), "displays"}, {.extraEnv = env}).out);
  std::string id;
  ASSERT_TRUE(listed >> id);

  constexpr size_t kRuns = 8;
  std::vector<std::unique_ptr<host::SessionTranscript>> transcripts;
  std::vector<std::unique_ptr<host::HelperSession>> sessions;
  const auto started = Clock::now();
  for (size_t i = 0; i < kRuns; ++i) {
    transcripts.push_back(std::make_unique<host::SessionTranscript>());
    sessions.push_back(startHelper(
        *transcripts.back(), {"capture", id, "320", "180", "10", "300000"}, {.extraEnv = env}));
    ASSERT_TRUE(sessions.back());
  }
  // Each within its own bound: one start takes a few tens of milliseconds
  // here, and a dialog waited for would take 15 s.
  for (size_t i = 0; i < kRuns; ++i) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(started + 10s - Clock::now());
    EXPECT_TRUE(transcripts[i]->waitFor(hasText, std::max(left, 0ms))) << "run " << i;
  }
  if (HasFailure()) return;
  for (size_t i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_TRUE(transcripts[i]->waitFor(videoCountAtLeast(3), 10s)) << "frames of every run";
    expectQuitEndsOrderly(*sessions[i], *transcripts[i], {"READY 320x180"});
  }
  EXPECT_EQ(runProcess({binaryPath(), "permission-status"}, {.extraEnv = env}).out, "GRANTED\n")
      << "the token is still stored";
}

// WirePlumber makes the stream's link; the link goes when WirePlumber dies,
// and a new WirePlumber makes it again. Meanwhile no frame comes: the run
// goes on if the link is back within 3 s, and ends with ERR stopped if not.
TEST(WaylandFaultScenarios, WirePlumberKilledTheRunGoesOnWhenRelinkedAndEndsWhenNot) {
  if (!inWaylandTestSession()) GTEST_SKIP() << "needs SKY_SESSION=wayland scripts/with-session.sh";
  PrivateMutter mutter(/*ownPipeWire=*/true);
  ASSERT_TRUE(mutter.up());
  const std::string id = displayIdOf("Meta-0", mutter.env());
  ASSERT_FALSE(id.empty());
  host::SessionTranscript t;
  auto session = startHelper(t, {"capture", id, "640", "360", "30", "1000000"},
                             {.extraEnv = mutter.env(), .removeEnv = kSessionPipeWireNames});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(videoCountAtLeast(5), 20s)) << "frames before the kill";

  mutter.killWirePlumber();
  std::this_thread::sleep_for(1s);
  mutter.startWirePlumber();
  const size_t before = countOf(t.received(), SkfType::kVideo);
  EXPECT_TRUE(t.waitFor(videoCountAtLeast(before + 10), 10s)) << "frames over the new link";
  EXPECT_EQ(t.texts(), std::vector<std::string>{"READY 640x360"});

  mutter.killWirePlumber();
  const auto killed = Clock::now();
  const auto status = session->waitFor(6s);
  ASSERT_TRUE(status) << "still running 6 s after WirePlumber was killed for good";
  EXPECT_GE(Clock::now() - killed, 3s);
  EXPECT_EQ(status->text(), "exit code 3");
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"READY 640x360",
                                                 "ERR stopped the screen-cast stream lost its "
                                                 "link: not linked again within 3 s"}));
  EXPECT_EQ(session->streamError(), "");
  EXPECT_EQ(session->errorOutput(), "");
}

}  // namespace
}  // namespace sky::test
