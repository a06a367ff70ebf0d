// The input loop against a capture queue that carries nothing out until the
// test lets it, as when that queue is held up in a write to a host that has
// stopped reading: the loop reads on, and what waits beyond a few commands
// merges. And the rule of that merging.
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
#include <string_view>
#include <thread>
#include <vector>

#include "channel/control_input_loop.h"
#include "channel/pending_commands.h"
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

 private:
  Mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> held_ GUARDED_BY(mutex_);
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
  explicit HeldLoopRig(std::function<void()> onStopRead = {}) {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    loop = std::thread([this, onStopRead = std::move(onStopRead)] {
      runControlInputLoop(fds[0], queue, target, exit.fn(), onStopRead);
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
  // Writes all of `bytes`, waiting for room while the pipe is full; false
  // when the loop has read none of it for the test's bound.
  bool writeAll(std::string_view bytes) {
    auto lastRead = std::chrono::steady_clock::now();
    while (!bytes.empty()) {
      const ssize_t n = ::write(fds[1], bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        lastRead = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - lastRead > kBound) {
        return false;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return true;
  }
  bool waitUntilAllRead() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (unread() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return unread() == 0;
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

Command command(CommandKind kind, int64_t bitrate = 0) { return {kind, bitrate}; }

std::string wordsOf(const std::vector<Command>& commands) {
  std::string words;
  for (const Command& c : commands) {
    switch (c.kind) {
      case CommandKind::kEncode:
        words += "E ";
        break;
      case CommandKind::kSkip:
        words += "S ";
        break;
      case CommandKind::kRequestKey:
        words += "K ";
        break;
      case CommandKind::kSetBitrate:
        words += "B" + std::to_string(c.bitrate) + " ";
        break;
      case CommandKind::kStop:
        words += "Q ";
        break;
      case CommandKind::kNone:
        words += "? ";
        break;
    }
  }
  return words;
}

TEST(MergeCommandTest, OneOfEachKindWaitsAtThePlaceOfItsLatestLineAndNoneCrossesAQ) {
  using K = CommandKind;
  const struct {
    const char* name;
    std::vector<Command> waiting;
    Command added;
    const char* after;
  } cases[] = {
      {"the first", {}, command(K::kEncode), "E "},
      {"another kind goes last", {command(K::kEncode)}, command(K::kRequestKey), "E K "},
      {"the same kind moves last",
       {command(K::kEncode), command(K::kRequestKey)},
       command(K::kEncode),
       "K E "},
      {"a rate keeps the latest value",
       {command(K::kSetBitrate, 1), command(K::kSkip)},
       command(K::kSetBitrate, 2),
       "S B2 "},
      {"nothing moves across a Q",
       {command(K::kEncode), command(K::kStop)},
       command(K::kEncode),
       "E Q E "},
      {"after a Q its kind merges on that side",
       {command(K::kEncode), command(K::kStop), command(K::kEncode), command(K::kSkip)},
       command(K::kEncode),
       "E Q S E "},
      {"a second Q adds nothing",
       {command(K::kEncode), command(K::kStop), command(K::kRequestKey)},
       command(K::kStop),
       "E Q K "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Command> waiting = c.waiting;
    mergeCommand(waiting, c.added);
    EXPECT_EQ(wordsOf(waiting), c.after);
  }
}

TEST(MergeCommandTest, AnyFloodLeavesAtMostNineWaiting) {
  const CommandKind kinds[] = {CommandKind::kEncode, CommandKind::kSkip, CommandKind::kRequestKey,
                               CommandKind::kSetBitrate, CommandKind::kStop};
  std::vector<Command> waiting;
  size_t most = 0;
  for (size_t i = 0; i < 100000; ++i) {
    mergeCommand(waiting, command(kinds[(i * 7 + i / 5) % 5], static_cast<int64_t>(i)));
    most = std::max(most, waiting.size());
  }
  EXPECT_LE(most, 9u);
}

TEST(PendingCommandsTest, AHostThatIsNotServedIsReadOnAndWhatWaitsBeyondAFewMerges) {
  HeldLoopRig rig;
  std::string flood;
  for (int i = 0; i < 50000; ++i) flood += "E\nK\n";
  flood += "B 900000\nS\n";
  // 400 KB, far more than the pipe holds: the loop reads it all, though the
  // queue carries out nothing.
  ASSERT_TRUE(rig.writeAll(flood)) << "the host was held up in its writes";
  ASSERT_TRUE(rig.waitUntilAllRead());
  // At the end of input the loop hands over what it read, then exits.
  rig.closeInput();
  EXPECT_EQ(rig.exit.waitForFirst(kBound), 0);
  EXPECT_EQ(rig.queue.held(), kCommandsPostedAlone + 1) << "the commands alone and one merged";

  rig.queue.runHeld();
  // Each read of the flood merged to its E and K, in the order of its last
  // lines; the first eight went alone, the rest merged behind them.
  const auto& calls = rig.target.calls;
  ASSERT_GE(calls.size(), 4u);
  EXPECT_LE(calls.size(), kCommandsPostedAlone + 4);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"B 900000", "S"}));
  for (auto c = calls.begin(); c != calls.end() - 2; ++c) {
    EXPECT_TRUE(*c == "E" || *c == "K") << *c;
  }
}

TEST(PendingCommandsTest, TheInputsEndEndsTheRunAtOnceWhileTheQueueIsHeld) {
  HeldLoopRig rig;
  ASSERT_TRUE(rig.write("E\nS\nK\nQ\n"));
  ASSERT_TRUE(rig.queue.waitForHeld(4));
  rig.closeInput();
  // Nothing having run: the end of input does not wait for the queue.
  EXPECT_EQ(rig.exit.waitForFirst(kBound), 0);
  rig.queue.runHeld();
  EXPECT_EQ(rig.target.calls, (std::vector<std::string>{"E", "S", "K", "Q"}));
}

TEST(PendingCommandsTest, QStartsTheStopBoundAsItIsReadWhileTheQueueIsHeld) {
  std::mutex mutex;
  std::condition_variable stopRead;
  bool read = false;
  HeldLoopRig rig([&] {
    std::lock_guard lock(mutex);
    read = true;
    stopRead.notify_all();
  });
  std::string burst;
  for (int i = 0; i < 20; ++i) burst += "E\n";
  ASSERT_TRUE(rig.write(burst + "Q\n"));
  std::unique_lock lock(mutex);
  const bool stopWasRead = stopRead.wait_for(lock, kBound, [&] { return read; });
  EXPECT_TRUE(stopWasRead);
  lock.unlock();
  // Read at once, more than eight: the Es merged to one, then the Q.
  ASSERT_TRUE(rig.queue.waitForHeld(2));
  rig.queue.runHeld();
  std::vector<std::string> expected = {"E", "Q"};
  EXPECT_EQ(rig.target.calls, expected);

  // Served again, commands are posted each alone once more.
  ASSERT_TRUE(rig.write("E\nE\n"));
  ASSERT_TRUE(rig.queue.waitForHeld(2));
  rig.queue.runHeld();
  expected.insert(expected.end(), {"E", "E"});
  EXPECT_EQ(rig.target.calls, expected);
}

}  // namespace
}  // namespace sky
