#include "channel/control_input_loop.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "channel/pending_commands.h"
#include "channel/run_outcome.h"

namespace sky {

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

FdLineReader::FdLineReader(int fd)
    : read_([fd](char* buffer, size_t size) { return ::read(fd, buffer, size); }) {}

std::optional<std::string_view> FdLineReader::next() {
  for (;;) {
    const size_t lf = buffer_.find('\n', scanned_);
    if (lf != std::string::npos) {
      const size_t start = lineStart_;
      const bool tooLong = skipping_ || lf - start > kMaxLineBytes;
      lineStart_ = scanned_ = lf + 1;
      skipping_ = false;
      if (tooLong) continue;
      return std::string_view(buffer_.data() + start, lf + 1 - start);
    }
    scanned_ = buffer_.size();
    if (scanned_ - lineStart_ > kMaxLineBytes) {
      // No command is this long: drop what came of it and skip to its end.
      skipping_ = true;
      lineStart_ = scanned_;
    }
    if (ended_) {
      if (skipping_ || lineStart_ == buffer_.size()) return std::nullopt;
      std::string_view last(buffer_.data() + lineStart_, buffer_.size() - lineStart_);
      lineStart_ = scanned_ = buffer_.size();
      return last;
    }
    readMore();
  }
}

void FdLineReader::readMore() {
  // Keep only the unfinished line, then read behind it.
  buffer_.erase(0, lineStart_);
  lineStart_ = 0;
  scanned_ = buffer_.size();
  buffer_.resize(scanned_ + kReadBlock);
  ssize_t n;
  do {
    n = read_(buffer_.data() + scanned_, kReadBlock);
  } while (n < 0 && errno == EINTR);
  buffer_.resize(scanned_ + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n < 0) {
    // A read error ends the input, the unfinished line with it.
    buffer_.clear();
    scanned_ = 0;
    skipping_ = false;
  }
  ended_ = n <= 0;
}

void runControlInputLoop(int fd, TaskQueue& queue, CommandTarget& target, const ExitFn& exit,
                         const std::function<void()>& onStopRead) {
  // Shared with the work items, which may outlive the loop in tests.
  auto pending = std::make_shared<PendingCommands>(queue, target);
  // The commands of the lines read at once, handed over before the next read;
  // more than kCommandsPostedAlone of them merge, all of them.
  std::vector<Command> together;
  bool merging = false;
  const auto handOver = [&] {
    for (const Command& c : together) pending->add(c);
    together.clear();
    merging = false;
  };
  FdLineReader reader([&](char* buffer, size_t size) {
    handOver();
    return ::read(fd, buffer, size);
  });
  while (auto line = reader.next()) {
    Command command = parseControlLine(*line);
    if (command.kind != CommandKind::kNone) {
      if (command.kind == CommandKind::kStop && onStopRead) onStopRead();
      if (!merging && together.size() < kCommandsPostedAlone) {
        together.push_back(command);
      } else {
        if (!merging) {
          std::vector<Command> merged;
          for (const Command& c : together) mergeCommand(merged, c);
          together = std::move(merged);
          merging = true;
        }
        mergeCommand(together, command);
      }
    }
  }
  handOver();
  exit(exitCodeOf(RunOutcome::kEnded));
}

}  // namespace sky
