#pragma once
// A pipe that a thread drains while the test waits, bounded, for what it
// carries; for tests whose output is written by real threads.
//
//   WatchedPipe pipe;
//   FramedOutput out(pipe.writeFd(), exit);
//   ASSERT_TRUE(pipe.waitForBytes("READY", 5s));
//   auto stream = parseFramedStream(pipe.finish());

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sky::test {

class WatchedPipe {
 public:
  WatchedPipe() {
    if (::pipe(fds_) != 0) return;  // writeFd() is -1: every write fails visibly
    reader_ = std::thread([this] {
      char chunk[65536];
      ssize_t n;
      while ((n = ::read(fds_[0], chunk, sizeof chunk)) > 0) {
        std::lock_guard guard(lock_);
        received_.append(chunk, static_cast<size_t>(n));
        grew_.notify_all();
      }
    });
  }
  WatchedPipe(const WatchedPipe&) = delete;
  WatchedPipe& operator=(const WatchedPipe&) = delete;
  ~WatchedPipe() {
    finish();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }

  int writeFd() const { return fds_[1]; }

  // True once `needle` has been written, false when `bound` passes first.
  bool waitForBytes(std::string_view needle, std::chrono::milliseconds bound) {
    std::unique_lock guard(lock_);
    return grew_.wait_for(guard, bound,
                          [&] { return received_.find(needle) != std::string::npos; });
  }

  // Ends the stream (no writer may write after this) and returns every byte.
  std::string finish() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
    if (reader_.joinable()) reader_.join();
    std::lock_guard guard(lock_);
    return received_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable grew_;
  std::string received_;
};

}  // namespace sky::test
