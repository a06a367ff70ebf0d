#pragma once
// A PulseAudio server of the test's own, to kill without disturbing the
// session's: a null sink "cap_sink" (48 kHz stereo, the default sink) and an
// anonymous socket in a fresh directory.
//
//   PrivatePulseServer pulse;
//   ASSERT_TRUE(pulse.ready());
//   ... PULSE_SERVER=pulse.address() ...
//   pulse.kill();

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "session_support/x_session.h"
#include "support/child_process.h"
#include "support/run_process.h"

namespace sky::test {

class PrivatePulseServer {
 public:
  PrivatePulseServer() {
    using namespace std::chrono_literals;
    char pattern[] = "/tmp/skylantern-pulse.XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/xdg");
    std::filesystem::create_directories(dir_ + "/home");
    std::filesystem::permissions(dir_ + "/xdg", std::filesystem::perms::owner_all);
    address_ = "unix:" + dir_ + "/native";
    server_.emplace(
        std::vector<std::string>{
            "/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--log-target=file:" + dir_ + "/pulse.log", "-L",
            "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1", "-L",
            "module-null-sink sink_name=cap_sink rate=48000 channels=2"},
        ChildOptions{.input = Stream::null(),
                     .output = Stream::null(),
                     .error = Stream::null(),
                     // Off the session bus, where the session's server already
                     // holds the name a second server would need.
                     .extraEnv = {"XDG_RUNTIME_DIR=" + dir_ + "/xdg", "HOME=" + dir_ + "/home",
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}});
    ready_ = waitUntil(
        [&] {
          return runProcess({"/usr/bin/pactl", "-s", address_, "info"}).exitCode == 0;
        },
        10s);
  }
  ~PrivatePulseServer() {
    kill();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  bool ready() const { return ready_; }
  // What PULSE_SERVER takes.
  const std::string& address() const { return address_; }

  // SIGSTOP freezes it, SIGCONT lets it go on.
  void signal(int sig) {
    if (server_) server_->signal(sig);
  }

  void kill() {
    if (!server_) return;
    server_->signal(SIGKILL);
    server_->waitExit(std::chrono::seconds(5));
    server_.reset();
  }

 private:
  std::string dir_;
  std::string address_;
  std::optional<ChildProcess> server_;
  bool ready_ = false;
};

}  // namespace sky::test
