#pragma once
// The helper as a child process: started with posix_spawn (no shell, no PATH
// search), its standard input, output and error on pipes, in a process group
// of its own so that a terminal's Ctrl-C reaches the host, which then stops
// the helper in order.
//
//   std::string error;
//   auto child = HelperProcess::spawn({"/path/SkylanternCapture", "cursor"}, error);
//   if (!child) die(error);                  // "cannot start /path/...: No such file..."
//   read(child->output().get(), ...);
//   ExitStatus status = child->reap();
//
// Owned by one thread at a time; HelperSession gives it one.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sky::host {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

struct ExitStatus {
  int code = -1;   // the exit code, when the child exited
  int signal = 0;  // the signal that ended it, or 0

  bool exited() const { return signal == 0; }
  // "exit code 3", "signal 9 (Killed)"
  std::string text() const;
};

class HelperProcess {
  struct Started {};  // only spawn() makes one

 public:
  // argv[0] is the program's path; `environment` ("NAME=value" each) is the
  // child's whole environment, the host's own when absent. nullptr and a
  // reason when it cannot start.
  static std::unique_ptr<HelperProcess> spawn(
      const std::vector<std::string>& argv, std::string& error,
      const std::optional<std::vector<std::string>>& environment = std::nullopt);
  // A child that was never reaped is killed and reaped here: the host leaves
  // neither a zombie nor a capture running without it.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  explicit HelperProcess(Started);
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  UniqueFd& input() { return input_; }
  UniqueFd& output() { return output_; }
  UniqueFd& errors() { return errors_; }
  // Readable once the child has ended (a pidfd); invalid on a kernel without
  // pidfds, where the caller polls tryReap() instead.
  const UniqueFd& endFd() const { return endFd_; }

  // The exit status once the child has ended, without waiting. Callers on
  // several threads serialise these three.
  std::optional<ExitStatus> tryReap();
  ExitStatus reap();
  void signal(int sig);

 private:
  std::optional<ExitStatus> waitFor(int flags);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd input_, output_, errors_, endFd_;
};

}  // namespace sky::host
