// hangultoggle against a real ibus-daemon (with ibus-hangul) started by the
// test on the session bus of the test session, with a private configuration.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// runProcess takes a path, not a name to look up.
std::string inPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // Used when PATH is not set at all.
  std::string dirs = path ? path : "/usr/bin";
  // The <= lets an empty last entry be visited too. For "/a:/b" (length 5) start is 0, then 3,
  // then 6, which ends the loop. An empty entry leaves just the program name, meaning the current
  // directory.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  // Not found: the bare name goes back, and the failure shows when it is run.
  return program;
}

// The daemon, the ibus command and the job under test all get env_, so they share one settings
// file and one private socket. A test writes the settings with preload, starts the daemon if it
// needs one, then toggles.
class HangulX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run under scripts/with-session.sh";
    std::string pattern = (fs::temp_directory_path() / "sky-ibus-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "config" / "glib-2.0" / "settings");
    // The user's settings, ours alone: GSettings reads this key file.
    env_ = {"HOME=" + (dir_ / "home").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "GSETTINGS_BACKEND=keyfile",
            "IBUS_ADDRESS=unix:path=" + (dir_ / "ibus.socket").string()};
  }

  void TearDown() override {
    if (daemon_) {
      // Asks the daemon to exit first and then stops the process, before the directory with its
      // socket and log is removed.
      ibus({"exit"});
      daemon_->stop(3s);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Replaces the whole key file on each call. The engines argument is the text of a string array,
  // such as "['hangul', 'xkb:us::eng']", and its order is the order in which the toggle looks for
  // a match.
  void preload(const std::string& engines) {
    std::ofstream(dir_ / "config" / "glib-2.0" / "settings" / "keyfile")
        << "[desktop/ibus/general]\npreload-engines=" << engines << "\n";
  }

  test::RunResult ibus(std::vector<std::string> args) {
    args.insert(args.begin(), inPath("ibus"));
    return test::runProcess(args, options());
  }

  // Starts the daemon and makes `engine` its global engine.
  void startDaemon(const std::string& engine) {
    const std::string log = (dir_ / "ibus.log").string();
    daemon_.emplace(
        std::vector<std::string>{"ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                                 "--address=unix:path=" + (dir_ / "ibus.socket").string()},
        test::ChildOptions{.output = test::Stream::append(log),
                           .error = test::Stream::append(log),
                           .extraEnv = env_,
                           .removeEnv = names(),
                           .ownProcessGroup = true,
                           .stopGrace = 2s});
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Success shows two things at once: the daemon answers, and the engine is set. Up to 100
      // tries with pauses of 0.1 s give the 10 s, plus the time the commands take.
      if (ibus({"engine", engine}).exitCode == 0) return;
      usleep(100'000);
    }
    // FAIL only returns from this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    FAIL() << "ibus-daemon did not answer within 10 s";
  }

  std::string currentEngine() { return ibus({"engine"}).out; }

  // The exit code is 0 for a failed toggle too; only OK or FAIL in the output tells them apart.
  test::RunResult toggle() {
    auto r = test::runProcess({test::binaryPath(), "hangultoggle"}, options());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    return r;
  }

  test::RunOptions options() { return {.timeout = 20s, .extraEnv = env_, .removeEnv = names()}; }

  // Cuts each entry of env_ at its first '=', so "HOME=/x" gives "HOME". The inherited variables
  // of these names are removed in favour of ours.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : env_) out.push_back(e.substr(0, e.find('=')));
    return out;
  }

  fs::path dir_;
  std::vector<std::string> env_;
  // Empty until startDaemon is called, so TearDown has nothing to stop in a test without a daemon.
  std::optional<test::ChildProcess> daemon_;
};

TEST_F(HangulX11Test, SwitchesToHangulAndBack) {
  // The first xkb: name has no engine: it must be passed over, not selected.
  preload("['xkb:zz::none', 'hangul', 'xkb:us::eng']");
  ASSERT_NO_FATAL_FAILURE(startDaemon("xkb:us::eng"));
  EXPECT_EQ(toggle().out, "OK\n");
  EXPECT_EQ(currentEngine(), "hangul\n");
  // On the way back the toggle passes over xkb:zz::none and hangul and reaches xkb:us::eng, the
  // last entry.
  EXPECT_EQ(toggle().out, "OK\n");
  EXPECT_EQ(currentEngine(), "xkb:us::eng\n");
}

TEST_F(HangulX11Test, NoKoreanEngineEnabledFailsAndLeavesTheEngine) {
  preload("['xkb:us::eng', 'xkb:de::ger']");
  ASSERT_NO_FATAL_FAILURE(startDaemon("xkb:us::eng"));
  EXPECT_EQ(toggle().out, "FAIL\n");
  // The output alone would not show a switch made before failing, so the engine is asked for as
  // well.
  EXPECT_EQ(currentEngine(), "xkb:us::eng\n");
}

TEST_F(HangulX11Test, WithoutAKnownSessionBusFailsAndStartsNoBus) {
  preload("['xkb:us::eng', 'hangul']");
  // The daemon runs and hangul is in the list, so the FAIL below comes from the changed
  // environment.
  ASSERT_NO_FATAL_FAILURE(startDaemon("xkb:us::eng"));
  // A dbus-launch of our own first in PATH tells whether a bus was launched.
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "runtime");
  const fs::path launcher = dir_ / "bin" / "dbus-launch";
  std::ofstream(launcher) << "#!/bin/sh\ntouch '" << (dir_ / "launched").string() << "'\nexit 1\n";
  fs::permissions(launcher, fs::perms::owner_all);
  // The desktop's usual backend, dconf, which is what would launch the bus.
  auto o = options();
  // Matches the whole string, so it must stay the same as the entry in SetUp; otherwise both
  // backends would be passed.
  std::erase(o.extraEnv, "GSETTINGS_BACKEND=keyfile");
  o.extraEnv.push_back("GSETTINGS_BACKEND=dconf");
  o.extraEnv.push_back("PATH=" + (dir_ / "bin").string() + ":" + std::getenv("PATH"));
  o.extraEnv.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
  o.removeEnv.insert(o.removeEnv.end(), {"PATH", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"});
  auto r = test::runProcess({test::binaryPath(), "hangultoggle"}, o);
  EXPECT_EQ(r.out, "FAIL\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(fs::exists(dir_ / "launched"));
  // Uses the unchanged env_, so it still reaches the daemon that the toggle was run against.
  EXPECT_EQ(currentEngine(), "xkb:us::eng\n");
}

// A Korean engine is listed, but nothing listens on the private socket, so the toggle has to
// report FAIL and still exit with 0.
TEST_F(HangulX11Test, NoDaemonFails) {
  preload("['xkb:us::eng', 'hangul']");
  EXPECT_EQ(toggle().out, "FAIL\n");
}

}  // namespace
}  // namespace sky
