/*
 * Brings up a chain of child processes in the constructor: a bus, optionally PipeWire and
 * WirePlumber, then mutter and a client. env_ grows along the way and is handed to the programs
 * started after the bus. A step seen to fail returns early with up_ still false and later members
 * empty, so check up() before calling the kill methods, which dereference those members.
 */
#include "support/private_mutter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "support/run_process.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// True once `path` exists, polled for up to `timeout`.
bool appears(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

PrivateMutter::PrivateMutter(bool ownPipeWire) {
  home_ = (fs::path(::testing::TempDir()) / "private-mutter-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside home_ itself; the destructor takes a remaining XXXXXX to
  // mean that no directory was made.
  if (!mkdtemp(home_.data())) return;
  bus_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--print-address=1"},
               ChildOptions{.input = Stream::null()});
  const auto address = bus_->readLine(5s);
  if (!address) return;
  env_ = {"DBUS_SESSION_BUS_ADDRESS=" + *address, "WAYLAND_DISPLAY=wayland-sky-private",
          "HOME=" + home_};
  if (ownPipeWire) {
    const fs::path runtime = fs::path(home_) / "xdg";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // Added before PipeWire starts, since silentWithEnv() copies env_ as it is at that moment.
    env_.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    pipewire_.emplace(std::vector<std::string>{"pipewire"}, silentWithEnv());
    if (!appears(runtime / "pipewire-0", 10s)) return;
    // Without WirePlumber no stream links.
    startWirePlumber();
  }
  mutter_.emplace(
      std::vector<std::string>{"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                               "640x360", "--wayland-display=wayland-sky-private"},
      silentWithEnv());
  // Returns once the name has an owner on the private bus. gdbus gives up after 15 s, before the
  // 20 s limit of runProcess.
  const auto ready =
      runProcess({"gdbus", "wait", "--session", "--timeout", "15", "org.gnome.Mutter.ScreenCast"},
                 {.timeout = 20s, .extraEnv = env_});
  if (ready.exitCode != 0) return;
  client_.emplace(std::vector<std::string>{"weston-simple-shm"}, silentWithEnv());
  up_ = true;
}

PrivateMutter::~PrivateMutter() {
  // Clients go before the servers they use, and all of them before their home directory is
  // deleted.
  client_.reset();
  mutter_.reset();
  wireplumber_.reset();
  pipewire_.reset();
  bus_.reset();
  if (home_.find("XXXXXX") == std::string::npos) fs::remove_all(home_);
}

void PrivateMutter::kill() { mutter_->signal(SIGKILL); }

void PrivateMutter::killPipeWire() { pipewire_->signal(SIGKILL); }

void PrivateMutter::killWirePlumber() {
  // Waits up to 5 s for the end, unlike kill() and killPipeWire(), which return right after
  // signalling.
  wireplumber_->signal(SIGKILL);
  wireplumber_->waitExit(5s);
}

void PrivateMutter::startWirePlumber() {
  wireplumber_.reset();
  wireplumber_.emplace(std::vector<std::string>{"wireplumber"}, silentWithEnv());
}

ChildOptions PrivateMutter::silentWithEnv() const {
  auto options = ChildOptions::silent();
  options.extraEnv = env_;
  // The session's PipeWire must not be reached by name.
  options.removeEnv = kSessionPipeWireNames;
  return options;
}

}  // namespace sky::test
