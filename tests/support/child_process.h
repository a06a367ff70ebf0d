#pragma once
// A program that runs beside a test: a stand-in peer or a daemon.
//
//   auto peer = ChildProcess::start({peerPath(), "--active", "1"});
//   ASSERT_EQ(peer.readLine(5s), "READY");
//   ...                                     // the destructor stops it
//
// The child runs in a process group of its own, so that stopping it also ends
// whatever it started. Its standard input is a pipe that stop() closes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sky::test {

struct ChildOptions {
  std::vector<std::string> extraEnv;   // "NAME=value", added to the environment
  std::vector<std::string> removeEnv;  // names taken out of the environment
  // When set, standard output and error go to this file; otherwise standard
  // output is a pipe for readLine() and standard error is the test's.
  std::string logPath;
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  static ChildProcess start(const std::vector<std::string>& argv, const ChildOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // One line of standard output without its line feed; nullopt at the end of
  // the output or after `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

  // Closes standard input and waits up to `grace` for the child to end, then
  // terminates, and at last kills, its process group. Returns the wait status,
  // or -1 when it was already stopped.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  ChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  bool waitFor(std::chrono::milliseconds timeout, int& status);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

}  // namespace sky::test
