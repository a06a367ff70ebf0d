#pragma once
// A pipe whose read end a thread drains, so that writers never block on a
// full pipe; the test may wait, bounded, for what it carries, and finish()
// ends the stream and returns every byte written.
//
//   DrainedPipe pipe;
//   FramedOutput out(pipe.writeFd(), exit);
//   ASSERT_TRUE(pipe.waitForBytes("READY", 5s));   // output written by real threads
//   auto stream = parseFramedStream(pipe.finish());

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sky::test {

class DrainedPipe {
 public:
  DrainedPipe() {
    if (::pipe(fds_) != 0) {
      ADD_FAILURE() << "no pipe";  // writeFd() is -1 then: every write fails too
      return;
    }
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
  DrainedPipe(const DrainedPipe&) = delete;
  DrainedPipe& operator=(const DrainedPipe&) = delete;
  ~DrainedPipe() {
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
