#pragma once
// The input thread of a capture run: reads the host's lines and posts each
// command onto the capture queue.
//
//   std::thread input([&] { runControlInputLoop(STDIN_FILENO, queue, capturer, realExit()); });
//
// The loop keeps nothing from one line to the next: every effect happens in
// a posted work item. It never waits for the queue: commands that pile up
// behind a queue that carries nothing out merge (see PendingCommands).

#include <sys/types.h>

#include <cstddef>
#include <functional>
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
//
// The host cannot be trusted to keep its lines short. A line of more than
// kMaxLineBytes (its line feed not counted) cannot be a command: it is read
// to its end without being kept and is never returned, so input of any length
// holds at most kMaxLineBytes plus one read block.
class FdLineReader {
 public:
  static constexpr size_t kMaxLineBytes = 4096;
  static constexpr size_t kReadBlock = 64 * 1024;

  // Reads into `buffer` and returns the byte count, 0 at the end of input and
  // -1 with errno set on an error; read(2) of a descriptor by default.
  using ReadFn = std::function<ssize_t(char* buffer, size_t size)>;

  explicit FdLineReader(int fd);
  explicit FdLineReader(ReadFn read) : read_(std::move(read)) {}
  // The next line with its line feed, or the bytes left before the end of input
  // without one. No value at the end of input or on a read error. The view
  // stays valid until the next call.
  std::optional<std::string_view> next();

 private:
  // Reads one block behind the unfinished line; sets ended_ at the end of
  // input or on an error.
  void readMore();

  ReadFn read_;
  std::string buffer_;
  size_t lineStart_ = 0;
  size_t scanned_ = 0;     // buffer_[lineStart_, scanned_) holds no line feed
  bool skipping_ = false;  // inside a line too long to keep; its bytes are dropped
  bool ended_ = false;
};

// Reads lines from `fd` until its end, posting a work item onto `queue` for
// each command, or merging it with those waiting when kCommandsPostedAlone
// wait already. The commands of lines that came together (read at once, as
// a host's flood is) merge among themselves, all of them, when there are more
// than kCommandsPostedAlone, so that a burst read after a stall is a handful
// too. At the end of input or on a read error calls
// exit(0) at once, leaving posted work items as they are; returns only when `exit` does.
//
// `onStopRead`, when given, runs on this thread for every `Q` as it is read,
// before its work item is posted: a capture queue held up in a write to a host
// that stopped reading would run the stop only when the host reads again, so
// the bound on the run's end starts here.
void runControlInputLoop(int fd, TaskQueue& queue, CommandTarget& target, const ExitFn& exit,
                         const std::function<void()>& onStopRead = {});

}  // namespace sky
