#include "channel/framed_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace sky {

FramedOutput::FramedOutput(int fd, ExitFn onWriteFailure)
    : fd_(fd), onWriteFailure_(std::move(onWriteFailure)) {}

void FramedOutput::emit(uint8_t type, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayloadSize) return;
  std::vector<uint8_t> message(kHeaderSize + payload.size());
  writeHeader(message.data(), type, static_cast<uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(message.data() + kHeaderSize, payload.data(), payload.size());
  writeAll(message);
}

void FramedOutput::emit(MessageBuffer&& message) {
  std::vector<uint8_t> bytes;
  if (!std::move(message).finish(bytes)) return;
  writeAll(bytes);
}

void FramedOutput::info(std::string_view utf8) {
  emit(MessageType::kInfo,
       std::span(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
}

void FramedOutput::writeAll(std::span<const uint8_t> bytes) {
  std::lock_guard lock(outLock_);
  const uint8_t* p = bytes.data();
  size_t remaining = bytes.size();
  while (remaining > 0) {
    ssize_t written = ::write(fd_, p, remaining);
    if (written > 0) {
      p += written;
      remaining -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      onWriteFailure_(0);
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
