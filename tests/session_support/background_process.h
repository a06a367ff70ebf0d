#pragma once
// A child process that runs beside the test, with pipes to its standard input
// and output.
//
//   BackgroundProcess painter({painterPath(), "motion"});
//   ...
//   // the destructor ends it (SIGTERM, then SIGKILL) and reaps it
//
// No shell: argv[0] is a path.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sky::test {

struct BackgroundOptions {
  bool pipeInput = false;   // else /dev/null
  bool pipeOutput = false;  // else /dev/null
  std::vector<std::string> extraEnv;   // "NAME=value"
  std::vector<std::string> removeEnv;  // names
};

struct ExitStatus {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
};

class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv, const BackgroundOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }

  // False when the child no longer reads.
  bool write(const std::string& bytes);
  void closeInput();
  // Closes our end of its standard output, as a host that goes away does.
  void closeOutput();

  // Reads what arrives within `timeout` (at least one byte, or none at the
  // end of the output) and appends it to output(); false at the end.
  bool readSome(std::chrono::milliseconds timeout);
  // The next line without its line feed, or no value after `timeout` or at the end.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  const std::string& output() const { return output_; }
  std::string& output() { return output_; }

  void signal(int sig);
  // No value when it is still running after `timeout`.
  std::optional<ExitStatus> waitExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<ExitStatus> exit_;
};

}  // namespace sky::test
