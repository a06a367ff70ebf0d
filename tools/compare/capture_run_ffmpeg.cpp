// FFmpeg, its standard output read as an Annex B stream as it arrives.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "compare/capture_run.h"
#include "host/helper_process.h"
#include "host/helper_session.h"

namespace sky::compare {
namespace {

using namespace std::chrono_literals;
using host::HelperProcess;
using host::UniqueFd;

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kKeptErrorOutput = 16 * 1024;

class FfmpegCaptureRun final : public CaptureRun {
 public:
  explicit FfmpegCaptureRun(std::unique_ptr<HelperProcess> child) : child_(std::move(child)) {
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
    if (child_->input().valid()) {
      [[maybe_unused]] const ssize_t n = ::write(child_->input().get(), "q", 1);
    }
    if (!waitForOutputEnd(5s)) {
      child_->signal(SIGINT);
      if (!waitForOutputEnd(3s)) {
        child_->signal(SIGKILL);
        waitForOutputEnd(std::chrono::hours(1));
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
    UniqueFd& output = child_->output();
    UniqueFd& errors = child_->errors();
    std::vector<uint8_t> buffer(kReadChunk);
    while (output.valid() || errors.valid()) {
      pollfd fds[2] = {{output.get(), POLLIN, 0}, {errors.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        UniqueFd& fd = i == 0 ? output : errors;
        if (!fd.valid() || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fd.reset();
          continue;
        }
        const uint64_t now = host::hostNowNs();
        std::lock_guard lock(mutex_);
        if (i == 0) {
          splitter_.feed({buffer.data(), static_cast<size_t>(n)}, now);
          stream_.insert(stream_.end(), buffer.begin(), buffer.begin() + n);
        } else {
          errorOutput_.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
          if (errorOutput_.size() > 2 * kKeptErrorOutput) {
            errorOutput_.erase(0, errorOutput_.size() - kKeptErrorOutput);
          }
        }
      }
    }
    std::lock_guard lock(mutex_);
    outputEnded_ = true;
    ended_.notify_all();
  }

  // The reader thread owns the output and error pipes; the caller's thread
  // the input pipe, the signals and the reaping.
  std::unique_ptr<HelperProcess> child_;
  mutable std::mutex mutex_;  // guards the five below
  std::condition_variable ended_;
  bool outputEnded_ = false;
  AnnexBFrameSplitter splitter_;
  std::vector<uint8_t> stream_;
  std::string errorOutput_;  // the last 16 to 32 KiB
  std::optional<std::string> outcome_;  // the caller's thread
  std::thread thread_;  // last: starts after everything above exists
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
                                               std::string& error) {
  auto child = HelperProcess::spawn(argv, error);
  if (!child) return nullptr;
  return std::make_unique<FfmpegCaptureRun>(std::move(child));
}

}  // namespace sky::compare
