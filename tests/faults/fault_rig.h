#pragma once
// One helper run on an X server of its own, driven through the reference
// host's process and SKF1 reader, for the fault scenarios: the test can kill
// the server, stop reading, close either pipe or signal the helper.
//
//   FaultRig rig({.job = {"capture", kFirstDisplay, "320", "240", "30", "1000000"}});
//   ASSERT_TRUE(rig.untilText("READY ", 10s));
//   rig.server().kill();
//   auto end = rig.finish(5s);          // reads to the end, then reaps
//   EXPECT_EQ(end.status->code, 3);
//
// Frame-ready notices are answered with E while the rig reads; while the
// helper's input is full (a flood) the answers wait, and the rig reads on.
// Everything runs on the test's thread.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/helper_process.h"
#include "host/skf_stream_reader.h"
#include "platform_pulse/private_pulse_server.h"
#include "session_support/x_session.h"
#include "support/address_sanitizer.h"
#include "support/child_process.h"

namespace sky::test {

using FaultClock = std::chrono::steady_clock;

// Stands for the id of the private server's first display in a job's arguments.
inline constexpr const char* kFirstDisplay = "<first display>";
// Stands for the id of the monitor the rig makes, when it makes one.
inline constexpr const char* kMadeMonitor = "<made monitor>";

// Sets an environment variable for the life of the object (the helper and the
// tools it runs inherit it); the test has no other threads while it does.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

struct FaultRigOptions {
  std::vector<std::string> job;  // the arguments after the program
  bool painter = false;          // moving content on the server
  bool fullMotion = false;       // with the painter: full motion at 60 fps, not a moving box
  bool monitor = false;          // an output-less monitor "HALF" over the left half
  bool ownAudioServer = false;   // a PulseAudio server of the rig's own, to kill
  // Limits the helper runs under, as prlimit(1) takes them: "--as=314572800".
  std::vector<std::string> limits;
};

struct RunEnd {
  std::optional<host::ExitStatus> status;   // no value: still running at the deadline
  FaultClock::time_point at;                // when the rig saw the end
  std::vector<std::string> textsAfterMark;  // info texts read after mark()
};

class FaultRig {
 public:
  explicit FaultRig(FaultRigOptions options);
  ~FaultRig();

  // False when the server, the painter or the helper did not start.
  bool started() const { return helper_ != nullptr; }
  PrivateXServer& server() { return server_; }
  // With ownAudioServer only.
  PrivatePulseServer& audioServer() { return *pulse_; }
  const std::string& display() const { return server_.display(); }
  host::HelperProcess& helper() { return *helper_; }
  pid_t pid() const { return helper_->pid(); }

  // Reads until an info text that starts with `prefix` arrives; false at the
  // end of the stream, on a broken stream or after `timeout`.
  bool untilText(const std::string& prefix, std::chrono::milliseconds timeout);
  // Reads whatever arrives for `duration`.
  void readFor(std::chrono::milliseconds duration);
  // Texts read from now on go to RunEnd::textsAfterMark, and messages to
  // messagesAfterMark().
  void mark() {
    textsAfterMark_.clear();
    messagesAfterMark_.clear();
  }
  // Every message read since mark(), each with when it was read.
  const std::vector<std::pair<host::SkfMessage, FaultClock::time_point>>& messagesAfterMark()
      const {
    return messagesAfterMark_;
  }

  bool send(const std::string& line);
  // Bytes as they are, no line feed added.
  bool sendBytes(std::string_view bytes);
  // From now on the rig reads nothing, as a host that stalls.
  void stopReading() { reading_ = false; }
  void resumeReading() { reading_ = true; }
  void closeInput() { helper_->input().reset(); }
  void closeOutput() { helper_->output().reset(); }

  // Reads the output to its end (unless it is closed) and reaps the helper;
  // no status when it still runs at `timeout` (it is killed by the rig later).
  RunEnd finish(std::chrono::milliseconds timeout);
  // The stream error, if the helper's output broke the framing.
  const std::string& streamError() const { return reader_.error(); }
  // What the helper wrote on its standard error, read to its end: call once
  // the helper has ended.
  std::string errorOutput();

 private:
  // One poll of the output; false once the output has ended or is closed.
  bool readOnce(FaultClock::time_point deadline);
  // Writes the answers owed while the helper's input has room, without waiting.
  void answerWhileThereIsRoom();

  PrivateXServer server_;
  std::optional<ScopedEnvironment> display_;  // DISPLAY of server_, for the tools and the helper
  std::optional<PrivatePulseServer> pulse_;
  std::optional<ScopedEnvironment> pulseAddress_;  // PULSE_SERVER of pulse_
  std::optional<ChildProcess> painter_;
  std::string monitor_;  // made with xrandr; deleted with the server
  std::unique_ptr<host::HelperProcess> helper_;
  host::SkfStreamReader reader_;
  std::vector<std::string> texts_;
  std::vector<std::string> textsAfterMark_;
  std::vector<std::pair<host::SkfMessage, FaultClock::time_point>> messagesAfterMark_;
  bool reading_ = true;
  size_t answersOwed_ = 0;
};

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); 0 when unreadable.
size_t procStatusKilobytes(pid_t pid, const std::string& field);

// System V shared-memory segments that `pid` created and that still exist.
std::vector<int> sharedMemorySegmentsCreatedBy(pid_t pid);

}  // namespace sky::test
