/*
 * Gives each test a temporary directory that holds the bus configuration, the bus socket and the
 * helper's state, and runs the helper with an environment that points only there. SetUp() starts
 * the bus but no portal, so a test can leave it out or choose its script through startPortal().
 * job() and failedCapture() then run the helper and return its words for the test to compare.
 */
#pragma once
// The built helper against a fake desktop portal on a private bus of its own:
// the fixture of the portal answer tests, with what they share.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform_pipewire/fake_desktop_portal.h"
#include "support/child_process.h"
#include "support/helper_run.h"
#include "support/run_process.h"

namespace sky::portal_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Taken out of the helper's environment so that the desktop the tests run on does not show
// through.
inline const std::vector<std::string> kDesktopVariables = {"DISPLAY", "WAYLAND_DISPLAY",
                                                           "XDG_SESSION_TYPE"};
inline const std::string kNotGranted =
    "ERR noperm screen recording not granted: run permission-request";
// Also used as a prefix: tests append ": " and the reason.
inline const std::string kUnavailable = "ERR capture screen capture unavailable on this desktop";

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class PortalAnswersTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test's body, but TearDown() still runs.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sky-portal-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Lies below the XDG_STATE_HOME that env() sets, so storeToken() and the helper use the same
    // file.
    token_ = dir_ / "state/skylantern/portal-restore-token";
    // A bus of our own that activates nothing: no real portal may answer.
    const fs::path config = dir_ / "bus.conf";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path="
                          << (dir_ / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context='default'>"
                             "<allow send_destination='*' eavesdrop='true'/>"
                             "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>";
    daemon_.emplace(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(),
                                 "--nofork", "--nopidfile", "--print-address=1"},
        test::ChildOptions{.input = test::Stream::null()});
    // The daemon prints its address on stdout (descriptor 1), so this line also shows that it is
    // up.
    const auto address = daemon_->readLine(10s);
    ASSERT_TRUE(address.has_value()) << "dbus-daemon did not start: " << daemon_->err();
    address_ = *address;
  }

  // The portal goes first, as it is a client of the bus.
  void TearDown() override {
    portal_.reset();
    daemon_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // An ASSERT only leaves this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as
  // well.
  void startPortal(test::FakePortalScript script) {
    portal_.emplace(address_, std::move(script));
    ASSERT_TRUE(portal_->serving()) << "the fake portal did not get its name";
  }

  std::vector<std::string> env() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "SKYLANTERN_CAPTURE_BACKEND=portal",
            "XDG_STATE_HOME=" + (dir_ / "state").string(), "XDG_RUNTIME_DIR=" + dir_.string()};
  }

  // The one line a permission job printed; it always exits 0.
  std::string job(const char* word) {
    const auto r =
        test::runProcess({test::binaryPath(), word},
                         {.timeout = 30s, .extraEnv = env(), .removeEnv = kDesktopVariables});
    EXPECT_EQ(r.exitCode, 0) << word << ": " << r.err;
    return r.out;
  }

  // The texts of a capture start that fails (exit code 2), as the host sees them.
  std::vector<std::string> failedCapture() {
    host::SessionTranscript t;
    auto session = test::startHelper(t, {"capture", "1", "640", "360", "30", "1000000"},
                                     {.extraEnv = env(), .removeEnv = kDesktopVariables});
    // A placeholder that equals none of the expected texts, so the caller's comparison fails too.
    if (!session) return {"(not started)"};
    const auto status = session->waitFor(30s);
    EXPECT_TRUE(status);
    if (status) {
      EXPECT_EQ(status->text(), "exit code 2");
    }
    return t.texts();
  }

  // Ends with a newline, like the file the helper writes itself.
  void storeToken(const std::string& token) {
    fs::create_directories(token_.parent_path());
    std::ofstream(token_) << token << "\n";
  }

  fs::path dir_, token_;
  std::string address_;
  std::optional<test::ChildProcess> daemon_;
  std::optional<test::FakeDesktopPortal> portal_;
};

}  // namespace sky::portal_test
