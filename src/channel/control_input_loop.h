#pragma once
// The input thread of a capture run: reads the host's lines and posts each
// command onto the capture queue.
//
//   std::thread input([&] { runControlInputLoop(STDIN_FILENO, queue, capturer, realExit()); });
//
// The loop keeps nothing from one line to the next and never waits for the
// queue: every effect happens in the posted work item.

#include <optional>
#include <string>
#include <string_view>

#include "channel/control_input.h"
#include "runtime/process_exit.h"
#include "runtime/task_queue.h"

namespace sky {

// What the host's commands act on. Called only from work items on the capture queue.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual void encodeNow() = 0;
  virtual void skip() = 0;
  virtual void requestKey() = 0;
  virtual void setBitrate(int64_t bitsPerSecond) = 0;
  virtual void stop() = 0;
};

// Calls the method of `target` that `command` names; nothing for kNone.
void applyCommand(const Command& command, CommandTarget& target);

// Lines of a file descriptor, read in large blocks.
class FdLineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}
  // The next line with its line feed, or the bytes left before the end of input
  // without one. No value at the end of input or on a read error. The view
  // stays valid until the next call.
  std::optional<std::string_view> next();

 private:
  int fd_;
  std::string buffer_;
  size_t lineStart_ = 0;
  size_t scanned_ = 0;  // buffer_[lineStart_, scanned_) holds no line feed
  bool ended_ = false;
};

// Reads lines from `fd` until its end, posting a work item onto `queue` for
// each command. At the end of input or on a read error calls exit(0) at once,
// leaving posted work items as they are; returns only when `exit` does.
void runControlInputLoop(int fd, TaskQueue& queue, CommandTarget& target, const ExitFn& exit);

}  // namespace sky
