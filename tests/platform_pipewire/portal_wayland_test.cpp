// The built helper on the desktop portal's path, in the Wayland session of
// scripts/with-session.sh (SKY_SESSION=wayland): mutter headless with a
// 1280x720 monitor, xdg-desktop-portal with its GNOME backend. The portal's
// dialog is answered by portal_dialog_clicker.py, never by the helper. Each
// test keeps its token under a state directory of its own. Elsewhere every
// test skips itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/video_payload.h"
#include "support/child_process.h"
#include "support/cursor_theme_home.h"
#include "support/framed_reader.h"
#include "support/helper_run.h"
#include "support/portal_dialog.h"
#include "support/run_process.h"
#include "support/test_session.h"
#include "support/wayland_video.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using host::SkfType;
namespace fs = std::filesystem;

std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PortalWaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inWaylandTestSession())
      GTEST_SKIP() << "needs SKY_SESSION=wayland scripts/with-session.sh";
    std::string dir = (fs::path(::testing::TempDir()) / "portal-state-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(dir.data()));
    state_ = dir;
    token_ = state_ / "skylantern/portal-restore-token";
    env_ = {"SKYLANTERN_CAPTURE_BACKEND=portal", "XDG_STATE_HOME=" + state_.string()};
  }
  void TearDown() override {
    if (!state_.empty()) fs::remove_all(state_);
  }

  test::RunResult helper(const std::vector<std::string>& args, std::chrono::seconds limit = 20s) {
    std::vector<std::string> argv{test::binaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProcess(argv, {.timeout = limit, .extraEnv = env_});
  }

  // permission-request, its dialog answered by clicks on `points`.
  test::RunResult requestAnsweredWith(const std::vector<std::string>& points) {
    return test::permissionRequestAnsweredWith(points, env_);
  }

  fs::path state_, token_;
  std::vector<std::string> env_;
};

TEST_F(PortalWaylandTest, WithoutATokenNothingIsAskedAndCaptureHasNoPermission) {
  EXPECT_EQ(helper({"permission-status"}).out, "DENIED\n");
  const auto listed = helper({"displays"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(listed.out, "");

  host::SessionTranscript t;
  auto session =
      test::startHelper(t, {"capture", "1", "1280", "720", "30", "4000000"}, {.extraEnv = env_});
  ASSERT_TRUE(session);
  // A dialog would hold the run for as long as nobody answers it.
  const auto status = session->waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 2");
  EXPECT_EQ(t.texts(), std::vector<std::string>{
                           "ERR noperm screen recording not granted: run permission-request"});
  EXPECT_FALSE(fs::exists(state_ / "skylantern"));
}

TEST_F(PortalWaylandTest, ACorruptTokenIsAbsentAndStays) {
  fs::create_directories(token_.parent_path());
  const std::string junk("\x01not a token\xff\n", 15);
  std::ofstream(token_, std::ios::binary) << junk;
  EXPECT_EQ(helper({"permission-status"}).out, "DENIED\n");
  host::SessionTranscript t;
  auto session =
      test::startHelper(t, {"capture", "1", "1280", "720", "30", "4000000"}, {.extraEnv = env_});
  ASSERT_TRUE(session);
  const auto status = session->waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 2");
  EXPECT_EQ(t.texts(), std::vector<std::string>{
                           "ERR noperm screen recording not granted: run permission-request"});
  EXPECT_EQ(contentOf(token_), junk);
}

TEST_F(PortalWaylandTest, ARefusedDialogIsDeniedAndStoresNothing) {
  const auto refused = requestAnsweredWith({test::kPortalCancelButton});
  EXPECT_EQ(refused.exitCode, 0);
  EXPECT_EQ(refused.out, "DENIED\n");
  EXPECT_FALSE(fs::exists(token_));
  EXPECT_EQ(helper({"permission-status"}).out, "DENIED\n");
}

// One dialog, then everything without one: the token restores the monitor.
TEST_F(PortalWaylandTest, ASharedMonitorIsGrantedAndCapturedWithoutAnotherDialog) {
  const auto granted = requestAnsweredWith({test::kPortalMonitorRow, test::kPortalShareButton});
  ASSERT_EQ(granted.out, "GRANTED\n");
  struct stat st {};
  ASSERT_EQ(::stat(token_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(token_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(helper({"permission-status"}).out, "GRANTED\n");
  // Asked again, the portal knows the token and shares with no dialog; one
  // would be cancelled by the clicker standing by.
  EXPECT_EQ(requestAnsweredWith({test::kPortalCancelButton}).out, "GRANTED\n");

  const auto listed = helper({"displays"});
  std::istringstream line(listed.out);
  std::string id, x, y, width, height, name, rest;
  ASSERT_TRUE(line >> id >> x >> y >> width >> height >> name) << listed.out << listed.err;
  EXPECT_EQ(x + " " + y + " " + width + " " + height + " " + name, "0 0 1280 720 portal");
  EXPECT_FALSE(line >> rest) << "one display only";
  EXPECT_EQ(helper({"displays"}).out, listed.out) << "the same id in the next run";

  host::SessionTranscript t;
  auto session =
      test::startHelper(t, {"capture", id, "1280", "720", "30", "4000000"}, {.extraEnv = env_});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(
      [](const host::SessionRecord& r) { return countOf(r.messages, SkfType::kVideo) >= 15; }, 20s))
      << "frames of the moving client";
  ASSERT_TRUE(session->quit());
  const auto status = session->waitFor(2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
  EXPECT_EQ(t.texts(), std::vector<std::string>{"READY 1280x720"});
  EXPECT_EQ(session->streamError(), "");

  const std::string path = (state_ / "capture.h264").string();
  size_t videos = 0;
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& m : t.received()) {
      if (m.message.type != SkfType::kVideo) continue;
      auto video = host::decodeVideoPayload(m.message.payload);
      ASSERT_TRUE(video) << video.error;
      out.write(reinterpret_cast<const char*>(video->annexB.data()),
                static_cast<std::streamsize>(video->annexB.size()));
      ++videos;
    }
  }
  const auto probe =
      test::runProcess({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams",
                        "v:0", "-show_entries", "stream=width,height,nb_read_frames", "-of",
                        "default=noprint_wrappers=1", path},
                       {.timeout = 60s});
  EXPECT_EQ(probe.out, "width=1280\nheight=720\nnb_read_frames=" + std::to_string(videos) + "\n")
      << probe.err;
  // The newest token the portal gave is the one kept.
  EXPECT_EQ(helper({"permission-status"}).out, "GRANTED\n");
}

// The cursor job restores the token with the pointer as metadata: the first
// shape at once, then a change of shape once, each as on GNOME's own API. The
// pointer is moved through a RemoteDesktop session of mutter's.
TEST_F(PortalWaylandTest, TheCursorJobReportsTheFirstShapeAndAChangeFromTheStoredToken) {
  ASSERT_EQ(requestAnsweredWith({test::kPortalMonitorRow, test::kPortalShareButton}).out,
            "GRANTED\n");
  test::ChildProcess input(
      {"/usr/bin/python3", SKY_SOURCE_DIR "/tests/wayland_e2e/remote_input.py"});
  ASSERT_EQ(input.readLine(10s), "ready");
  auto move = [&](const char* to) {
    return input.write(std::string("move ") + to + "\n") && input.readLine(5s) == "ok";
  };
  // A terminal in the middle of the monitor shows an i-beam, drawn from the
  // X cursor default theme, which here (in the home the terminal and the job
  // are given) is not GNOME's; the empty desktop shows mutter's arrow, drawn
  // from GNOME's.
  ASSERT_TRUE(test::CursorThemeHome::installed(test::kSecondCursorTheme))
      << test::kSecondCursorTheme << ": scripts/install-deps.sh installs it";
  test::CursorThemeHome home(test::kSecondCursorTheme);
  test::ChildOptions terminalOptions = test::ChildOptions::silent();
  terminalOptions.extraEnv = {home.env()};
  test::ChildProcess terminal({"weston-terminal"}, terminalOptions);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(move("200 600"));

  env_.push_back(home.env());
  test::ChildProcess job({test::binaryPath(), "cursor"}, {.extraEnv = env_});
  auto texts = [&] { return test::infoTexts(test::parseFramedStream(job.output())); };
  auto reported = [&](size_t n) {
    return job.readUntil([&](const std::string&) { return texts().size() >= n; }, 15s);
  };
  ASSERT_TRUE(reported(1)) << job.err();
  EXPECT_EQ(texts(), std::vector<std::string>{"CURSOR ARROW"});
  ASSERT_TRUE(move("640 360"));
  ASSERT_TRUE(reported(2)) << job.err();
  job.closeInput();
  EXPECT_EQ(job.finish(5s), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"CURSOR ARROW", "CURSOR IBEAM"}));
  // The token the session answered is kept, and still good.
  EXPECT_FALSE(contentOf(token_).empty());
  EXPECT_EQ(helper({"permission-status"}).out, "GRANTED\n");
}

// The portal ends its session when GNOME reconfigures the shared monitor; the
// helper restores the next from the token and the host sees no end. The
// session's monitor is turned back whatever the test finds.
TEST_F(PortalWaylandTest, ACaptureFromTheTokenLivesThroughAMonitorTurn) {
  ASSERT_EQ(requestAnsweredWith({test::kPortalMonitorRow, test::kPortalShareButton}).out,
            "GRANTED\n");
  std::istringstream listed(helper({"displays"}).out);
  std::string id;
  ASSERT_TRUE(listed >> id);

  host::SessionTranscript t;
  auto session =
      test::startHelper(t, {"capture", id, "1280", "720", "30", "4000000"}, {.extraEnv = env_});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(
      [](const host::SessionRecord& r) { return countOf(r.messages, SkfType::kVideo) >= 5; }, 20s));
  struct TurnBack {
    ~TurnBack() { test::turnMonitor("Meta-0", 0); }
  } turnBack;
  ASSERT_TRUE(test::turnMonitor("Meta-0", 1));
  EXPECT_TRUE(test::pictureBecomes(t, state_, 1280, 720, test::isPillarboxed, 15s))
      << "the turned monitor, letterboxed";
  test::expectQuitEndsOrderly(*session, t, {"READY 1280x720"});
  test::expectDecodesAs(t.received(), state_, "width,height", "width=1280\nheight=720\n");
}

}  // namespace
}  // namespace sky
