// FFmpeg, its standard output read as an Annex B stream as it arrives.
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

class FfmpegCaptureRun final : public CaptureRun {
 public:
  FfmpegCaptureRun(std::unique_ptr<HelperProcess> child, FfmpegStopPatience patience)
      : patience_(patience), child_(std::move(child)) {
    thread_ = std::thread([this] { readUntilEnd(); });
  }
  ~FfmpegCaptureRun() override { stop(); }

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
    // "q" on its input is FFmpeg's own way to finish; SIGINT the next, then a kill.
    if (child_->input().valid()) writeWithoutSigpipe(child_->input().get(), "q");
    if (!waitForOutputEnd(patience_.afterQuit)) {
      child_->signal(SIGINT);
      if (!waitForOutputEnd(patience_.afterInterrupt)) {
        // Its whole process group (its own, from the spawn): nothing it
        // started stays behind. It is not reaped yet, so the id is still its.
        ::kill(-child_->pid(), SIGKILL);
        child_->signal(SIGKILL);
        // A process that left the group may hold the pipes open: stop reading them.
        if (!waitForOutputEnd(patience_.afterKill)) abandoned_ = true;
      }
    }
    thread_.join();
    const host::ExitStatus status = child_->reap();
    child_->input().reset();
    std::lock_guard lock(mutex_);
    splitter_.finish();
    outcome_ = status.exited() && status.code == 0 ? "" : "ffmpeg ended with " + status.text();
    return *outcome_;
  }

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

  const FfmpegStopPatience patience_;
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

std::unique_ptr<CaptureRun> startFfmpegCapture(const std::vector<std::string>& argv,
                                               std::string& error, FfmpegStopPatience patience) {
  auto child = HelperProcess::spawn(argv, error);
  if (!child) return nullptr;
  return std::make_unique<FfmpegCaptureRun>(std::move(child), patience);
}

}  // namespace sky::compare
