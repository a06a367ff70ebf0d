#pragma once
// A running helper and the host's side of its protocol: the helper's framed
// messages are read on a thread of the session, every frame-ready notice is
// answered by the notice policy, and commands go to the helper's standard
// input from any thread.
//
//   HelperSession::Options options{
//       .argv = {helper, "capture", "0", "1280", "720", "30", "4000000"},
//       .policy = {.kind = NoticePolicy::Kind::kEncodeEvery},
//       .events = {.onMessage = [&](const SkfMessage& m, uint64_t t) { ... }}};
//   std::string error;
//   auto session = HelperSession::start(std::move(options), error);
//   session->requestKeyFrame();          // K
//   session->setBitrate(300000);         // B 300000
//   session->quit();                     // Q: the helper ends within about a second
//   ExitStatus status = session->wait();
//
// The events run on the session's reader thread, one at a time, in stream
// order; they may call send() and its forms, never wait().

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/helper_process.h"
#include "host/notice_policy.h"
#include "host/skf_message.h"
#include "host/skf_stream_reader.h"

namespace sky::host {

// The clock of every time the session reports: CLOCK_MONOTONIC nanoseconds.
uint64_t hostNowNs();

class HelperSession {
  struct Started {};  // only start() makes one

 public:
  struct Events {
    // Each message, once its last byte has been read, with that moment.
    std::function<void(const SkfMessage& message, uint64_t receivedNs)> onMessage;
    // Each answer to a notice, once it has been written.
    std::function<void(const NoticeAnswerer::Answer& answer, uint64_t sentNs)> onAnswer;
  };
  struct Options {
    std::vector<std::string> argv;  // argv[0]: the helper's path
    NoticePolicy policy;
    Events events;
    // The helper's whole environment ("NAME=value" each); the host's own when
    // absent.
    std::optional<std::vector<std::string>> environment;
  };

  // nullptr and a reason when the helper cannot be started.
  static std::unique_ptr<HelperSession> start(Options options, std::string& error);
  HelperSession(Started, Options options, std::unique_ptr<HelperProcess> child);
  // Closes the helper's input (it ends at the end of its input) and waits up to
  // two seconds for it; a helper still running then is killed.
  ~HelperSession();
  HelperSession(const HelperSession&) = delete;
  HelperSession& operator=(const HelperSession&) = delete;

  // One command line, without its line feed. Any thread. False when the
  // helper's input is closed or can no longer be written.
  bool send(std::string_view line);
  bool requestKeyFrame() { return send("K"); }
  bool setBitrate(int64_t bitsPerSecond) { return send("B " + std::to_string(bitsPerSecond)); }
  bool quit() { return send("Q"); }
  // The end of the helper's standard input; the capture and cursor jobs exit
  // with code 0 at once.
  void closeInput();
  void signal(int sig);
  // The helper's process id, for reading its usage from /proc.
  pid_t pid() const { return child_->pid(); }

  // The helper's exit status once it has ended and all its output has been
  // read; nullopt when that has not happened within `timeout`.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
  ExitStatus wait();

  // What the helper wrote on its standard error (the first 64 KiB).
  std::string errorOutput() const;
  // Empty unless the framed stream broke; then what and at which offset. The
  // session stops reading a broken stream and closes both pipes to the
  // helper, which then ends.
  std::string streamError() const;

 private:
  enum class ReadResult { kData, kEnd, kWouldBlock };

  void run();
  ReadResult readChunk(const UniqueFd& fd, size_t& bytes);
  ReadResult readOutput();
  ReadResult readErrors();
  void deliver(const SkfMessage& message, uint64_t receivedNs);
  void answer(const NoticeAnswerer::Answer& answer);
  void breakStream(const std::string& why);
  void drainAfterEnd();

  const Events events_;
  std::unique_ptr<HelperProcess> child_;

  // Reader thread only: the child's output and error pipes, and these.
  SkfStreamReader reader_;
  NoticeAnswerer answerer_;
  std::vector<SkfMessage> messages_;
  std::vector<uint8_t> buffer_;

  std::mutex inputMutex_;    // guards the child's input pipe
  std::mutex processMutex_;  // guards signalling and reaping the child

  mutable std::mutex stateMutex_;  // guards the three below
  std::condition_variable endedCondition_;
  std::optional<ExitStatus> status_;
  std::string errorOutput_;
  std::string streamError_;

  std::thread thread_;  // last: starts after everything above exists
};

}  // namespace sky::host
