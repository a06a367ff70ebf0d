#include "channel/framed_output.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "channel/run_outcome.h"

namespace sky {

FramedOutput::FramedOutput(int fd, ExitFn onWriteFailure)
    : fd_(fd), onWriteFailure_(std::move(onWriteFailure)) {}

void FramedOutput::emit(uint8_t type, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayloadSize) return;
  // The header goes out with the caller's payload in one gathered write, so
  // the payload is not copied into a message buffer first.
  uint8_t header[kHeaderSize];
  writeHeader(header, type, static_cast<uint32_t>(payload.size()));
  iovec parts[2] = {{header, kHeaderSize}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
  writeParts(parts, 2);
}

void FramedOutput::emit(MessageBuffer&& message) {
  if (auto bytes = message.frame()) writeAll(*bytes);
}

void FramedOutput::info(std::string_view utf8) {
  emit(MessageType::kInfo, std::span(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
}

void FramedOutput::writeAll(std::span<const uint8_t> bytes) {
  iovec part{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  writeParts(&part, 1);
}

void FramedOutput::writeParts(iovec* parts, int count) {
  MutexLock lock(outLock_);
  while (count > 0) {
    if (parts->iov_len == 0) {
      ++parts;
      --count;
      continue;
    }
    ssize_t written = ::writev(fd_, parts, count);
    if (written > 0) {
      // Continue after the bytes that went through, inside a part if need be.
      auto done = static_cast<size_t>(written);
      while (count > 0 && done >= parts->iov_len) {
        done -= parts->iov_len;
        ++parts;
        --count;
      }
      if (count > 0) {
        parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + done;
        parts->iov_len -= done;
      }
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      onWriteFailure_(exitCodeOf(RunOutcome::kEnded));
      return;
    }
  }
}

FramedOutput& processOutput() {
  // Never destroyed: threads may still be writing when the process ends.
  static FramedOutput* output = std::make_unique<FramedOutput>(STDOUT_FILENO).release();
  return *output;
}

}  // namespace sky
