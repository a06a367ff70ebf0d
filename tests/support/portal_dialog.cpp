/*
 * Starts the clicker script with the points as its last arguments, then runs the built binary's
 * permission-request and returns that run's result.
 */
#include "support/portal_dialog.h"

#include "support/child_process.h"

namespace sky::test {

using namespace std::chrono_literals;

RunResult permissionRequestAnsweredWith(const std::vector<std::string>& points,
                                        const std::vector<std::string>& env) {
  std::vector<std::string> argv{"/usr/bin/python3",
                                SKY_SOURCE_DIR "/tests/platform_pipewire/portal_dialog_clicker.py",
                                "--delay", "3"};
  argv.insert(argv.end(), points.begin(), points.end());
  // Started first, because runProcess below blocks until the request ends or 60 s pass.
  ChildProcess clicker(argv, ChildOptions::silent());
  return runProcess({binaryPath(), "permission-request"}, {.timeout = 60s, .extraEnv = env});
}

}  // namespace sky::test
