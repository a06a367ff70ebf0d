// The input loop against a capture queue that carries nothing out until the
// test lets it, as when that queue is held up in a write to a host that has
// stopped reading: the loop stops reading, and the host's writes block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/control_input_loop.h"
#include "fakes/recording_exit.h"
#include "runtime/mutex.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using test::RecordingExit;

constexpr auto kBound = 5s;

// Keeps what is posted until the test runs it, on the test's thread.
class HeldQueue final : public TaskQueue {
 public:
  void post(Task task) override {
    MutexLock lock(mutex_);
    held_.push_back(std::move(task));
    mostHeld_ = std::max(mostHeld_, held_.size());
    changed_.notify_all();
  }
  void postAfter(Duration, Task) override { ADD_FAILURE() << "the loop sets no timer"; }
  std::unique_ptr<RepeatingTimer> startRepeating(Duration, Duration, Task) override {
    ADD_FAILURE() << "the loop sets no timer";
    return nullptr;
  }
  bool isCurrent() const override { return running_ == std::this_thread::get_id(); }

  // Runs what is held now, and what those tasks post.
  void runHeld() {
    for (;;) {
      Task task;
      {
        MutexLock lock(mutex_);
        if (held_.empty()) return;
        task = std::move(held_.front());
        held_.pop_front();
      }
      running_ = std::this_thread::get_id();
      task();
      running_ = std::thread::id();
    }
  }
  bool waitForHeld(size_t count) {
    MutexLock lock(mutex_);
    return lock.waitUntil(changed_, std::chrono::steady_clock::now() + kBound,
                          [&]() REQUIRES(mutex_) { return held_.size() >= count; });
  }
  size_t held() {
    MutexLock lock(mutex_);
    return held_.size();
  }
  size_t mostHeld() {
    MutexLock lock(mutex_);
    return mostHeld_;
  }

 private:
  Mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> held_ GUARDED_BY(mutex_);
  size_t mostHeld_ GUARDED_BY(mutex_) = 0;
  std::atomic<std::thread::id> running_{};
};

class RecordingTarget final : public CommandTarget {
 public:
  void encodeNow() override { calls.emplace_back("E"); }
  void skip() override { calls.emplace_back("S"); }
  void requestKey() override { calls.emplace_back("K"); }
  void setBitrate(int64_t n) override { calls.push_back("B " + std::to_string(n)); }
  void stop() override { calls.emplace_back("Q"); }
  std::vector<std::string> calls;  // the test's thread only: the queue runs there
};

// The loop on a thread of its own, reading a pipe the test writes to.
struct HeldLoopRig {
  explicit HeldLoopRig(size_t maxPending, std::function<void()> onStopRead = {}) {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    loop = std::thread([this, maxPending, onStopRead = std::move(onStopRead)] {
      runControlInputLoop(fds[0], queue, target, exit.fn(), onStopRead, maxPending);
    });
  }
  ~HeldLoopRig() {
    closeInput();
    loop.join();
    close(fds[0]);
  }
  // The host's writes: false when the pipe is full.
  bool write(const std::string& bytes) {
    return ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void closeInput() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int unread() {
    int n = 0;
    ioctl(fds[0], FIONREAD, &n);
    return n;
  }

  int fds[2] = {-1, -1};
  HeldQueue queue;
  RecordingTarget target;
  RecordingExit exit;
  std::thread loop;
};

TEST(PendingCommandLimitTest, AHostThatIsNotServedIsHeldInItsOwnWritesAndLosesNothing) {
  constexpr size_t kLimit = 8;
  HeldLoopRig rig(kLimit);
  const char* const words[] = {"E", "K", "S"};
  std::vector<std::string> sent;
  std::string burst;
  auto add = [&](std::string& bytes) {
    sent.emplace_back(words[sent.size() % 3]);
    bytes += sent.back() + "\n";
  };
  // One write, read whole: the loop posts its limit and still holds a line,
  // so it has no reason to read again.
  while (sent.size() < kLimit + 2) add(burst);
  ASSERT_TRUE(rig.write(burst));
  ASSERT_TRUE(rig.queue.waitForHeld(kLimit));
  for (;;) {
    // A pipe and the loop's read block hold 64 KiB each: 65536 such lines.
    ASSERT_LT(sent.size(), 1'000'000u) << "the loop reads on without a limit";
    std::string line;
    add(line);
    if (rig.write(line)) continue;
    sent.pop_back();
    break;
  }
  // The host's writes block: the pipe is full, the loop read none of it.
  EXPECT_EQ(rig.unread(), fcntl(rig.fds[0], F_GETPIPE_SZ));
  EXPECT_EQ(rig.queue.held(), kLimit);

  // Served again, the loop reads on; every command is carried out, in order.
  while (rig.target.calls.size() < sent.size()) {
    rig.queue.runHeld();
    if (rig.target.calls.size() < sent.size()) {
      ASSERT_TRUE(rig.queue.waitForHeld(1));
    }
  }
  EXPECT_EQ(rig.target.calls, sent);
  EXPECT_EQ(rig.queue.mostHeld(), kLimit);
  EXPECT_TRUE(rig.exit.codes().empty());
  rig.closeInput();
  EXPECT_EQ(rig.exit.waitForFirst(kBound), 0);
}

TEST(PendingCommandLimitTest, TheInputsEndEndsTheRunWhileTheLoopWaits) {
  HeldLoopRig rig(2);
  ASSERT_TRUE(rig.write("E\nS\nK\nQ\n"));
  ASSERT_TRUE(rig.queue.waitForHeld(2));
  rig.closeInput();
  // At once, nothing having run: as at the end of input while reading.
  EXPECT_EQ(rig.exit.waitForFirst(kBound), 0);
  rig.queue.runHeld();
  EXPECT_EQ(rig.target.calls, (std::vector<std::string>{"E", "S"}));
}

TEST(PendingCommandLimitTest, QStartsTheStopBoundAsItIsReadThoughNoPlaceIsFree) {
  std::mutex mutex;
  std::condition_variable stopRead;
  bool read = false;
  HeldLoopRig rig(1, [&] {
    std::lock_guard lock(mutex);
    read = true;
    stopRead.notify_all();
  });
  ASSERT_TRUE(rig.write("E\nQ\n"));
  std::unique_lock lock(mutex);
  const bool stopWasRead = stopRead.wait_for(lock, kBound, [&] { return read; });
  EXPECT_TRUE(stopWasRead);
  EXPECT_EQ(rig.queue.held(), 1u) << "only the E waits for the queue";
}

}  // namespace
}  // namespace sky
