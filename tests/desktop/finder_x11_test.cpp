// finderpid and finderpath against a stand-in file manager on the private
// display and session bus of the test session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "desktop/base64_line.h"
#include "support/child_process.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives each test a temporary home and configuration directory. A test starts the peer first, then
// runs a job of the real binary against it and compares its standard output.
class FinderX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    std::string pattern = (fs::temp_directory_path() / "sky-finder-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the final path can be taken from pattern only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    home_ = dir_ / "home";
    config_ = dir_ / "config";
    fs::create_directories(home_ / "Bureau");
    fs::create_directories(config_);
    // The name differs from the default "Desktop", so a result of Bureau proves that this file was
    // read. $HOME is written literally and left for the reader to expand.
    std::ofstream(config_ / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Returns only after READY, when the bus name, the windows and the active window are all in
  // place. It throws because the fatal gtest assertions cannot be used in a function that returns
  // a value.
  test::ChildProcess startPeer(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(SKY_BINARY_DIR) + "/tests/desktop/file_manager_peer");
    test::ChildProcess peer(
        args, {.error = test::Stream::inherit(), .ownProcessGroup = true, .stopGrace = 2s});
    if (peer.readLine(5s) != "READY") throw std::runtime_error("the peer did not start");
    return peer;
  }

  // Every job must exit with 0 and write nothing to standard error, even when it has no answer;
  // empty output is the only sign of that.
  test::RunResult run(const char* job, std::vector<std::string> extraEnv = {},
                      std::vector<std::string> removeEnv = {}) {
    extraEnv.push_back("HOME=" + home_.string());
    extraEnv.push_back("XDG_CONFIG_HOME=" + config_.string());
    // The inherited values are also listed for removal, so that the ones from the test directory
    // take their place.
    removeEnv.insert(removeEnv.end(), {"HOME", "XDG_CONFIG_HOME"});
    auto r =
        test::runProcess({test::binaryPath(), job}, {.extraEnv = extraEnv, .removeEnv = removeEnv});
    EXPECT_EQ(r.exitCode, 0) << job;
    EXPECT_EQ(r.err, "") << job;
    return r;
  }

  // Does no percent-encoding: callers pass the name already escaped, as in "two%20%C3%A9" for the
  // directory "two é".
  std::string uri(const std::string& name) { return "file://" + (dir_ / name).string(); }

  fs::path dir_, home_, config_;
};

TEST_F(FinderX11Test, FolderOfTheActiveFileManagerWindow) {
  fs::create_directories(dir_ / "one");
  // The space and the two UTF-8 bytes of é both need decoding from the URI, so a path passed
  // through undecoded would not match.
  fs::create_directories(dir_ / "two \xc3\xa9");
  struct Case {
    const char* name;
    std::vector<std::string> peer;
    std::string folder;  // empty: no output
  } cases[] = {
      {.name = "the active window's first location, decoded from its URI",
       .peer = {"--window", "/org/freedesktop/FileManager1/window/1", "--location", uri("one"),
                "--window", "/org/freedesktop/FileManager1/window/2", "--location",
                uri("two%20%C3%A9"), "--location", uri("one"), "--active", "2"},
       .folder = (dir_ / "two \xc3\xa9").string()},
      {.name = "the location as the file manager gave it, trailing slash kept",
       .peer = {"--window", "/w/1", "--location", uri("one/"), "--active", "1"},
       .folder = (dir_ / "one/").string()},
      {.name = "no window open: the user's desktop folder",
       .peer = {"--active", "plain"},
       .folder = (home_ / "Bureau").string()},
      {.name = "another application's window is active",
       .peer = {"--window", "/w/1", "--location", uri("one"), "--active", "foreign"}},
      {.name = "another application in front and no file-manager window open",
       .peer = {"--active", "foreign"}},
      {.name = "no active window",
       .peer = {"--window", "/w/1", "--location", uri("one"), "--active", "none"}},
      {.name = "the active file-manager window is none of the listed ones",
       .peer = {"--window", "/w/1", "--location", uri("one"), "--active", "plain"}},
      {.name = "a location that is not a local file",
       .peer = {"--window", "/w/1", "--location", "trash:///", "--active", "1"}},
      {.name = "a folder that does not exist",
       .peer = {"--window", "/w/1", "--location", uri("gone"), "--active", "1"}},
      {.name = "a window without locations", .peer = {"--window", "/w/1", "--active", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer refuses to start while the bus name is owned, so the one from the previous case
    // must be gone by now.
    auto peer = startPeer(c.peer);
    EXPECT_EQ(run("finderpath").out, c.folder.empty() ? "" : base64Line(c.folder));
    // The pid is expected in every case, also where finderpath prints nothing: it depends on who
    // owns the bus name, not on the active window.
    EXPECT_EQ(run("finderpid").out, std::to_string(peer.pid()) + "\n");
  }
}

// Removes the file written by SetUp, which leaves $HOME/Desktop as the fallback. That directory
// has to be created, since a folder that does not exist gives no output.
TEST_F(FinderX11Test, DesktopFolderWithoutUserDirsIsHomeDesktop) {
  fs::remove(config_ / "user-dirs.dirs");
  fs::create_directories(home_ / "Desktop");
  auto peer = startPeer({"--active", "plain"});
  EXPECT_EQ(run("finderpath").out, base64Line((home_ / "Desktop").string()));
}

// No peer is started here, so the test needs a session in which no other program owns the file
// manager name.
TEST_F(FinderX11Test, NothingWhenNoFileManagerRuns) {
  EXPECT_EQ(run("finderpid").out, "");
  EXPECT_EQ(run("finderpath").out, "");
}

TEST_F(FinderX11Test, WithoutAKnownSessionBusNoBusIsStarted) {
  // A dbus-launch of our own first in PATH tells whether a bus was launched.
  fs::create_directories(dir_ / "bin");
  // Without a bus address, clients may look for a socket in XDG_RUNTIME_DIR; this empty directory
  // makes sure they find none.
  fs::create_directories(dir_ / "runtime");
  const fs::path launcher = dir_ / "bin" / "dbus-launch";
  std::ofstream(launcher) << "#!/bin/sh\ntouch '" << (dir_ / "launched").string() << "'\nexit 1\n";
  fs::permissions(launcher, fs::perms::owner_all);
  // With a peer running, empty output can only come from the missing bus address and not from a
  // missing file manager.
  auto peer = startPeer({"--active", "plain"});
  const std::vector<std::string> env = {
      "PATH=" + (dir_ / "bin").string() + ":" + std::getenv("PATH"),
      "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string()};
  const std::vector<std::string> removed = {"PATH", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
  EXPECT_EQ(run("finderpid", env, removed).out, "");
  EXPECT_EQ(run("finderpath", env, removed).out, "");
  EXPECT_FALSE(fs::exists(dir_ / "launched"));
}

}  // namespace
}  // namespace sky
