#include "channel/control_input_loop.h"

#include <unistd.h>

#include <cerrno>

namespace sky {
namespace {

constexpr size_t kReadBlock = 64 * 1024;

}  // namespace

void applyCommand(const Command& command, CommandTarget& target) {
  switch (command.kind) {
    case CommandKind::kNone:
      return;
    case CommandKind::kEncode:
      return target.encodeNow();
    case CommandKind::kSkip:
      return target.skip();
    case CommandKind::kRequestKey:
      return target.requestKey();
    case CommandKind::kSetBitrate:
      return target.setBitrate(command.bitrate);
    case CommandKind::kStop:
      return target.stop();
  }
}

std::optional<std::string_view> FdLineReader::next() {
  for (;;) {
    size_t lf = buffer_.find('\n', scanned_);
    if (lf != std::string::npos) {
      std::string_view line(buffer_.data() + lineStart_, lf + 1 - lineStart_);
      lineStart_ = scanned_ = lf + 1;
      return line;
    }
    if (ended_) {
      if (lineStart_ == buffer_.size()) return std::nullopt;
      std::string_view last(buffer_.data() + lineStart_, buffer_.size() - lineStart_);
      lineStart_ = scanned_ = buffer_.size();
      return last;
    }
    // Keep only the unfinished line, then read behind it.
    buffer_.erase(0, lineStart_);
    lineStart_ = 0;
    scanned_ = buffer_.size();
    buffer_.resize(scanned_ + kReadBlock);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + scanned_, kReadBlock);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(scanned_ + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      // A read error ends the input, the unfinished line with it.
      buffer_.clear();
      lineStart_ = scanned_ = 0;
      ended_ = true;
      return std::nullopt;
    }
    if (n == 0) ended_ = true;
  }
}

void runControlInputLoop(int fd, TaskQueue& queue, CommandTarget& target, const ExitFn& exit) {
  FdLineReader reader(fd);
  while (auto line = reader.next()) {
    Command command = parseControlLine(*line);
    if (command.kind == CommandKind::kNone) continue;
    queue.post([command, &target] { applyCommand(command, target); });
  }
  exit(0);
}

}  // namespace sky
