#include "host/helper_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sky::host {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kErrorOutputLimit = 64 * 1024;
// Without a pidfd the end of the child is noticed by polling at this period.
constexpr int kReapPollMs = 50;

// Writes every byte to a pipe whose reader may be gone. A write to a closed
// pipe raises SIGPIPE for the writing thread; it is blocked here and, when
// this write raised it, taken back, so the host needs no process-wide setting.
bool writeAllWithoutSigpipe(int fd, std::string_view bytes) {
  sigset_t pipeSet, previous;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;

  bool ok = true;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno == EPIPE && !pendingBefore) {
        const timespec zero{};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      ok = false;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

int millisecondsUntil(uint64_t deadlineNs) {
  const uint64_t now = hostNowNs();
  if (deadlineNs <= now) return 0;
  // Rounded up, so the wake-up is never before the deadline.
  return static_cast<int>((deadlineNs - now + 999'999) / 1'000'000);
}

}  // namespace

uint64_t hostNowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

std::unique_ptr<HelperSession> HelperSession::start(Options options, std::string& error) {
  auto child = HelperProcess::spawn(options.argv, error, options.environment);
  if (!child) return nullptr;
  return std::make_unique<HelperSession>(Started{}, std::move(options), std::move(child));
}

HelperSession::HelperSession(Started, Options options, std::unique_ptr<HelperProcess> child)
    : events_(std::move(options.events)),
      child_(std::move(child)),
      answerer_(options.policy),
      buffer_(kReadChunk) {
  thread_ = std::thread([this] { run(); });
}

HelperSession::~HelperSession() {
  closeInput();
  if (!waitFor(std::chrono::seconds(2))) signal(SIGKILL);
  thread_.join();
}

bool HelperSession::send(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  std::lock_guard lock(inputMutex_);
  UniqueFd& input = child_->input();
  if (!input.valid()) return false;
  if (!writeAllWithoutSigpipe(input.get(), bytes)) {
    input.reset();
    return false;
  }
  return true;
}

void HelperSession::closeInput() {
  std::lock_guard lock(inputMutex_);
  child_->input().reset();
}

void HelperSession::signal(int sig) {
  std::lock_guard lock(processMutex_);
  child_->signal(sig);
}

std::optional<ExitStatus> HelperSession::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stateMutex_);
  endedCondition_.wait_for(lock, timeout, [&] { return status_.has_value(); });
  return status_;
}

ExitStatus HelperSession::wait() {
  std::unique_lock lock(stateMutex_);
  endedCondition_.wait(lock, [&] { return status_.has_value(); });
  return *status_;
}

std::string HelperSession::errorOutput() const {
  std::lock_guard lock(stateMutex_);
  return errorOutput_;
}

std::string HelperSession::streamError() const {
  std::lock_guard lock(stateMutex_);
  return streamError_;
}

void HelperSession::deliver(const SkfMessage& message, uint64_t receivedNs) {
  if (events_.onMessage) events_.onMessage(message, receivedNs);
  if (message.type != SkfType::kNotice) return;
  if (auto a = answerer_.onNotice(receivedNs)) answer(*a);
}

void HelperSession::answer(const NoticeAnswerer::Answer& a) {
  if (send(std::string_view(&a.command, 1)) && events_.onAnswer) events_.onAnswer(a, hostNowNs());
}

void HelperSession::breakStream(const std::string& why) {
  {
    std::lock_guard lock(stateMutex_);
    streamError_ = why;
  }
  // Nothing after the break can be framed again: let the helper go. It ends at
  // the end of its input, or at its next write to the closed pipe.
  child_->output().reset();
  closeInput();
}

HelperSession::ReadResult HelperSession::readChunk(const UniqueFd& fd, size_t& bytes) {
  bytes = 0;
  ssize_t n = ::read(fd.get(), buffer_.data(), buffer_.size());
  if (n < 0 && errno == EINTR) return ReadResult::kData;
  if (n < 0 && errno == EAGAIN) return ReadResult::kWouldBlock;
  // The end of the pipe, or a read error, which ends it just as well.
  if (n <= 0) return ReadResult::kEnd;
  bytes = static_cast<size_t>(n);
  return ReadResult::kData;
}

HelperSession::ReadResult HelperSession::readOutput() {
  UniqueFd& output = child_->output();
  size_t n = 0;
  const ReadResult result = readChunk(output, n);
  if (result == ReadResult::kEnd) {
    if (!reader_.finish()) {
      breakStream(reader_.error());
    } else {
      output.reset();
    }
    return result;
  }
  if (n == 0) return result;
  const uint64_t now = hostNowNs();
  messages_.clear();
  const bool intact = reader_.feed({buffer_.data(), n}, messages_);
  for (const SkfMessage& m : messages_) deliver(m, now);
  if (!intact) breakStream(reader_.error());
  return ReadResult::kData;
}

HelperSession::ReadResult HelperSession::readErrors() {
  UniqueFd& errors = child_->errors();
  size_t n = 0;
  const ReadResult result = readChunk(errors, n);
  if (result == ReadResult::kEnd) errors.reset();
  if (n == 0) return result;
  std::lock_guard lock(stateMutex_);
  const size_t room = kErrorOutputLimit - errorOutput_.size();
  errorOutput_.append(reinterpret_cast<const char*>(buffer_.data()), std::min(room, n));
  return result;
}

// Everything the child wrote before it ended is in the pipes by now; a process
// it left behind may hold them open, so they are read without waiting.
void HelperSession::drainAfterEnd() {
  for (UniqueFd* fd : {&child_->output(), &child_->errors()}) {
    if (fd->valid()) fcntl(fd->get(), F_SETFL, fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }
  while (child_->output().valid() && readOutput() == ReadResult::kData) {
  }
  while (child_->errors().valid() && readErrors() == ReadResult::kData) {
  }
  if (child_->output().valid()) {
    // Left open by another process: the stream ends here all the same.
    if (!reader_.finish()) breakStream(reader_.error());
    child_->output().reset();
  }
  child_->errors().reset();
}

void HelperSession::run() {
  const bool hasEndFd = child_->endFd().valid();
  std::optional<ExitStatus> status;
  while (!status) {
    pollfd fds[3];
    nfds_t count = 0;
    int outputAt = -1, errorsAt = -1, endAt = -1;
    if (child_->output().valid()) {
      outputAt = static_cast<int>(count);
      fds[count++] = {child_->output().get(), POLLIN, 0};
    }
    if (child_->errors().valid()) {
      errorsAt = static_cast<int>(count);
      fds[count++] = {child_->errors().get(), POLLIN, 0};
    }
    if (hasEndFd) {
      endAt = static_cast<int>(count);
      fds[count++] = {child_->endFd().get(), POLLIN, 0};
    }
    int timeout = -1;
    if (auto due = answerer_.deadline()) timeout = millisecondsUntil(*due);
    if (!hasEndFd) timeout = timeout < 0 ? kReapPollMs : std::min(timeout, kReapPollMs);

    int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      if (outputAt >= 0 && fds[outputAt].revents) readOutput();
      if (errorsAt >= 0 && fds[errorsAt].revents) readErrors();
    }
    if (auto a = answerer_.onTime(hostNowNs())) answer(*a);

    const bool ended = hasEndFd ? (ready > 0 && endAt >= 0 && fds[endAt].revents) : true;
    if (ended) {
      std::lock_guard lock(processMutex_);
      status = child_->tryReap();
    }
  }
  if (!status) {
    std::lock_guard lock(processMutex_);
    child_->signal(SIGKILL);
    status = child_->reap();
  }
  drainAfterEnd();
  closeInput();
  std::lock_guard lock(stateMutex_);
  status_ = status;
  endedCondition_.notify_all();
}

}  // namespace sky::host
