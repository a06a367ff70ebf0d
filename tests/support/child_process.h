#pragma once
// A program that runs beside a test: the helper under test that the test
// talks to, a stand-in peer, a daemon, a painter or a private X server.
//
//   ChildProcess monitor({binaryPath(), "cursor"});
//   monitor.readUntil([](const std::string& out) { return !out.empty(); }, 5s);
//   monitor.closeInput();
//   EXPECT_EQ(monitor.finish(2s), 0);
//
//   ChildProcess peer({peerPath(), "--active", "1"}, {.ownProcessGroup = true});
//   ASSERT_EQ(peer.readLine(5s), "READY");
//
// By default standard input and output are pipes and standard error is
// collected into err(). The destructor closes its pipes, gives the child
// `stopGrace` to end, then terminates and at last kills it (its whole group
// when it has one of its own) and reaps it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process_spawn.h"

namespace sky::test {

struct ChildOptions {
  Stream input = Stream::pipe();       // pipe: write(), closeInput()
  Stream output = Stream::pipe();      // pipe: readSome(), readLine(), readUntil(), output()
  Stream error = Stream::pipe();       // pipe: collected into err() while output is read
  std::vector<std::string> extraEnv;   // "NAME=value", replacing an inherited NAME
  std::vector<std::string> removeEnv;  // names taken out of the environment
  // In a group of its own, so that stopping it also ends whatever it started.
  bool ownProcessGroup = false;
  // How long the destructor waits, once the pipes are closed, before it
  // terminates the child.
  std::chrono::milliseconds stopGrace{0};

  // Every stream on /dev/null: a child whose output nobody reads.
  static ChildOptions silent() {
    return {.input = Stream::null(), .output = Stream::null(), .error = Stream::null()};
  }
};

struct ExitStatus {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // False when the input is closed or the child no longer reads.
  bool write(std::string_view bytes);
  // All of `bytes` (at most PIPE_BUF, so a pipe takes them whole or not at
  // all) or nothing, at once: false when the child's input is full.
  bool writeWithoutWaiting(std::string_view bytes);
  void closeInput();
  // Closes our end of its standard output, as a host that goes away does.
  void closeOutput();

  // Reads what arrives within `timeout` (at least one byte, or none at the
  // end of the output) and appends it to output(); false at the end.
  bool readSome(std::chrono::milliseconds timeout);
  // The next line of output() without its line feed, taken out of it; no
  // value after `timeout` or at the end of the output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads until `done(output so far)` holds, the output ends or `timeout`
  // passes; returns whether `done` held.
  bool readUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout);

  const std::string& output() const { return output_; }
  std::string& output() { return output_; }
  const std::string& err() const { return error_; }

  // To the child, or to its group when it has one of its own.
  void signal(int sig);
  // No value when it is still running after `timeout`.
  std::optional<ExitStatus> waitExit(std::chrono::milliseconds timeout);
  // Reads the output to its end, then awaits the exit; a child still running
  // after `timeout` is killed. The exit code; no value when it died by a
  // signal or did not end in time.
  std::optional<int> finish(std::chrono::milliseconds timeout);
  // Closes the pipes, waits `grace`, then terminates and at last kills it.
  void stop(std::chrono::milliseconds grace);

 private:
  // Polls the output and error pipes until `deadline`; appends what one read
  // brings; false when neither is open any more.
  bool readAvailable(SteadyClock::time_point deadline);
  bool recordExit(std::optional<int> status);

  pid_t pid_ = -1;
  bool ownGroup_ = false;
  std::chrono::milliseconds stopGrace_{0};
  UniqueFd input_;
  UniqueFd outputFd_;
  UniqueFd errorFd_;
  std::string output_;
  std::string error_;
  std::optional<ExitStatus> exit_;
};

}  // namespace sky::test
