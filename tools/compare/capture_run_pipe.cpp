// A peer capturer, its standard output read as an Annex B stream as it arrives.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "compare/capture_run.h"
#include "compare/child_pipes.h"
#include "host/helper_process.h"
#include "host/helper_session.h"

namespace sky::compare {
namespace {

using host::HelperProcess;
using host::UniqueFd;

constexpr size_t kKeptErrorOutput = 16 * 1024;

// One write to a pipe whose reader may be gone. SIGPIPE is blocked on this
// thread for the write and, when the write raised it, taken back, so the
// process needs no global setting.
void writeWithoutSigpipe(int fd, std::string_view bytes) {
  sigset_t pipeSet, previous, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  if (::write(fd, bytes.data(), bytes.size()) < 0 && errno == EPIPE && !pendingBefore) {
    const timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

class PipeCaptureRun final : public CaptureRun {
 public:
  PipeCaptureRun(std::string name, std::unique_ptr<HelperProcess> child, StopPlan plan)
      : name_(std::move(name)), plan_(std::move(plan)), child_(std::move(child)) {
    thread_ = std::thread([this] { readUntilEnd(); });
  }
  ~PipeCaptureRun() override { stop(); }

  pid_t pid() const override { return child_->pid(); }

  size_t frameCount() const override {
    std::lock_guard lock(mutex_);
    return splitter_.frames().size();
  }

  // Its output ends when it does.
  bool ended() const override {
    std::lock_guard lock(mutex_);
    return outputEnded_;
  }

  std::string stop() override {
    if (outcome_) return *outcome_;
    const Escalation e = escalateStop(
        plan_, [this](StopAction a) { act(a); },
        [this](std::chrono::milliseconds patience) { return waitForOutputEnd(patience); });
    // A process that left the group may hold the pipes open: stop reading them.
    if (!e.ended) abandoned_ = true;
    stoppedBy_ = escalationName(plan_, e);
    thread_.join();
    const host::ExitStatus status = child_->reap();
    child_->input().reset();
    std::lock_guard lock(mutex_);
    splitter_.finish();
    outcome_ = status.exited() && status.code == 0 ? "" : name_ + " ended with " + status.text();
    return *outcome_;
  }

  std::string stoppedBy() const override { return stoppedBy_; }

  std::vector<ArrivedFrame> frames() const override {
    std::lock_guard lock(mutex_);
    return splitter_.frames();
  }

  std::vector<uint8_t> stream() const override {
    std::lock_guard lock(mutex_);
    return stream_;
  }

  std::string diagnostics() const override {
    std::lock_guard lock(mutex_);
    return errorOutput_;
  }

  std::optional<uint64_t> repeatedFrames() const override {
    std::lock_guard lock(mutex_);
    return lastDuplicateCount(errorOutput_);
  }

 private:
  // The child is not reaped before the plan ends, so its id is still its.
  void act(StopAction a) {
    switch (a) {
      case StopAction::kQuitCommand:
        // "q" on its input is FFmpeg's own way to finish.
        if (child_->input().valid()) writeWithoutSigpipe(child_->input().get(), "q");
        break;
      case StopAction::kCloseInput:
        child_->input().reset();
        break;
      case StopAction::kInterrupt:
        child_->signal(SIGINT);
        break;
      case StopAction::kTerminate:
        child_->signal(SIGTERM);
        break;
      case StopAction::kKill:
        // Its whole process group: nothing it started stays behind.
        ::kill(-child_->pid(), SIGKILL);
        child_->signal(SIGKILL);
        break;
    }
  }

  bool waitForOutputEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [&] { return outputEnded_; });
  }

  // The reader thread: both pipes to their ends, which come when FFmpeg exits.
  void readUntilEnd() {
    readChildPipes(child_->output(), child_->errors(),
                   {.onOutput =
                        [this](std::span<const uint8_t> bytes, uint64_t nowNs) {
                          std::lock_guard lock(mutex_);
                          splitter_.feed(bytes, nowNs);
                          stream_.insert(stream_.end(), bytes.begin(), bytes.end());
                          return true;
                        },
                    .onErrors =
                        [this](std::span<const uint8_t> bytes) {
                          std::lock_guard lock(mutex_);
                          errorOutput_.append(bytes.begin(), bytes.end());
                          if (errorOutput_.size() > 2 * kKeptErrorOutput) {
                            errorOutput_.erase(0, errorOutput_.size() - kKeptErrorOutput);
                          }
                        }},
                   UINT64_MAX, [this] { return abandoned_.load(); });
    // A poll failure or stop() giving up ends the reading as well: the pipes
    // go, FFmpeg ends at its next write, and stop() still reaps it.
    child_->output().reset();
    child_->errors().reset();
    std::lock_guard lock(mutex_);
    outputEnded_ = true;
    ended_.notify_all();
  }

  const std::string name_;  // for messages
  const StopPlan plan_;
  // The reader thread owns the output and error pipes; the caller's thread
  // the input pipe, the signals and the reaping.
  std::unique_ptr<HelperProcess> child_;
  mutable std::mutex mutex_;  // guards the five below
  std::condition_variable ended_;
  bool outputEnded_ = false;
  AnnexBFrameSplitter splitter_;
  std::vector<uint8_t> stream_;
  std::string errorOutput_;             // the last 16 to 32 KiB
  std::optional<std::string> outcome_;  // the caller's thread
  std::string stoppedBy_;               // the caller's thread
  std::atomic<bool> abandoned_{false};  // the caller gave up on the pipes
  std::thread thread_;                  // last: starts after everything above exists
};

}  // namespace

std::optional<uint64_t> lastDuplicateCount(const std::string& progress) {
  const size_t at = progress.rfind("dup=");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(progress.c_str() + at + 4, &end, 10);
  if (end == progress.c_str() + at + 4) return std::nullopt;
  return n;
}

std::unique_ptr<CaptureRun> startPipeCapture(std::string name, const std::vector<std::string>& argv,
                                             StopPlan plan, std::string& error) {
  auto child = HelperProcess::spawn(argv, error);
  if (!child) return nullptr;
  return std::make_unique<PipeCaptureRun>(std::move(name), std::move(child), std::move(plan));
}

}  // namespace sky::compare
