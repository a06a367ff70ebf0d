#pragma once
// Helpers for tests under the private display (scripts/with-session.sh).
//
//   ScopedMonitor left("LEFT", 0, 0, 960, 1080);     // xrandr --setmonitor, undone at the end
//   PrivateXServer other;                             // a server of the test's own, to kill
//   ASSERT_TRUE(waitUntil([&] { return frames() > 3; }, 3s));

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace sky::test {

std::string painterPath();

// The first display the built program's `displays` job lists, under the
// environment given (the test's own, with `extraEnv` in place).
std::string firstDisplayId(const std::vector<std::string>& extraEnv = {});

// Bounded polling: true as soon as `predicate` holds, false after `timeout`.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs a tool of the session (xrandr, xsetroot, ...) with the test's DISPLAY;
// its exit code.
int runTool(const std::vector<std::string>& argv);

// An output-less RandR monitor made with the xrandr tool, deleted again at the end.
class ScopedMonitor {
 public:
  ScopedMonitor(std::string name, int x, int y, int width, int height);
  ~ScopedMonitor();
  bool made() const { return made_; }
  void remove();

 private:
  std::string name_;
  bool made_ = false;
};

// The XIDs of the connected outputs, as `xrandr --verbose` lists them.
std::vector<uint32_t> connectedOutputXids();

// An Xvfb of the test's own, for tests that must kill or strip the server.
class PrivateXServer {
 public:
  explicit PrivateXServer(std::vector<std::string> extraArguments = {});
  // ":N", or empty when the server did not come up.
  const std::string& display() const { return display_; }
  void kill();
  // Stops the server (SIGSTOP): it keeps every connection and answers none,
  // until thaw().
  void freeze();
  void thaw();

 private:
  std::optional<ChildProcess> server_;
  std::string display_;
};

}  // namespace sky::test
