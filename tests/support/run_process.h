#pragma once
// Runs a program as a child, feeds its standard input and collects its output.
//
//   auto r = runProcess({binaryPath(), "cursor"}, {.input = "", .timeout = 5s});
//   EXPECT_EQ(r.exitCode, 0);
//
// No shell: the arguments go to posix_spawnp as they are.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sky::test {

struct RunOptions {
  std::string input;       // written, then standard input is closed
  bool closeInput = true;  // false: standard input stays open until the end
  std::chrono::milliseconds timeout{10000};
  std::vector<std::string> extraEnv;   // "NAME=value", added to the environment
  std::vector<std::string> removeEnv;  // names taken out of the environment
};

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when the process died by a signal or timed out
  int signal = 0;     // the signal that ended it, 0 if none
  bool timedOut = false;
};

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// The built SkylanternCapture executable.
std::string binaryPath();

}  // namespace sky::test
