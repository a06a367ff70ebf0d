#pragma once
// A child process the test talks to while it runs (the helper under test): write to its standard
// input, read its standard output as it comes, close its input, await its exit.
//
//   InteractiveProcess child({binaryPath(), "cursor"});
//   child.readUntil([](const std::string& out) { return !out.empty(); }, 5s);
//   child.closeInput();
//   EXPECT_EQ(child.waitForExit(2s), 0);
//
// Standard error is collected alongside. A child still running at destruction
// is killed.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sky::test {

class InteractiveProcess {
 public:
  // `extraEnv` entries are "NAME=value"; `removeEnv` are names.
  explicit InteractiveProcess(const std::vector<std::string>& argv,
                        const std::vector<std::string>& extraEnv = {},
                        const std::vector<std::string>& removeEnv = {});
  ~InteractiveProcess();
  InteractiveProcess(const InteractiveProcess&) = delete;
  InteractiveProcess& operator=(const InteractiveProcess&) = delete;

  bool write(std::string_view bytes);
  void closeInput();

  // Reads until `done(output so far)` holds, the output ends or `timeout`
  // passes; returns whether `done` held.
  bool readUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout);

  // The exit code; no value when it died by a signal or did not end in time
  // (it is then killed).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void readAvailable(int timeoutMs);

  pid_t pid_ = -1;
  int in_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace sky::test
