#pragma once
// The one writer of framed messages. Callable from any thread.
//
//   FramedOutput& output = processOutput();
//   output.emit(MessageType::kFrameReady, {});
//   output.info("READY 1280x720");
//
// Each message is complete (header and payload) before `outLock` is taken and
// is written whole under it, so messages of different threads never
// interleave. A write that fails or returns 0 (the host went away) ends the
// process with exit code 0 while the lock is still held: nothing is started
// after it.

#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "channel/message.h"
#include "runtime/mutex.h"
#include "runtime/process_exit.h"

namespace sky {

class FramedOutput {
 public:
  // `onWriteFailure` is called with 0 and must not return in the product; when
  // a test's recorder returns, the message is abandoned.
  explicit FramedOutput(int fd, ExitFn onWriteFailure = realExit());
  FramedOutput(const FramedOutput&) = delete;
  FramedOutput& operator=(const FramedOutput&) = delete;

  // A payload of 2^32 bytes or more cannot be framed: nothing is written.
  void emit(uint8_t type, std::span<const uint8_t> payload) EXCLUDES(outLock_);
  void emit(MessageType type, std::span<const uint8_t> payload) EXCLUDES(outLock_) {
    emit(static_cast<uint8_t>(type), payload);
  }
  void emit(MessageBuffer&& message) EXCLUDES(outLock_);
  // The text's bytes as they are, as message type 3.
  void info(std::string_view utf8) EXCLUDES(outLock_);

  // Writes every byte under the lock; partial writes are continued, EINTR retried.
  void writeAll(std::span<const uint8_t> bytes) EXCLUDES(outLock_);

 private:
  // Writes the parts in order under the lock; partial writes are continued,
  // EINTR retried. Adjusts `parts` as it goes.
  void writeParts(iovec* parts, int count) EXCLUDES(outLock_);

  Mutex outLock_;
  // Set in the constructor; every write to it and every write failure happen
  // under the lock.
  const int fd_ GUARDED_BY(outLock_);
  const ExitFn onWriteFailure_ GUARDED_BY(outLock_);
};

// The process-wide output on file descriptor 1, made on first use. The entry
// point makes it before any other thread of ours exists.
FramedOutput& processOutput();

}  // namespace sky
