/*
 * Drives runCursor with a cursor source, a queue and an input pipe that the test controls, then
 * checks the texts it wrote and the exit codes it gave. ManualTimerQueue keeps posted tasks and
 * the repeating timer until the test runs them, so set-up, ticks and clean-up happen at chosen
 * points. FramedOutput writes into a pipe that is drained once, after the run can write no more.
 * The last test uses a SerialQueue instead, because there set-up has to block while the input
 * ends.
 */
#include "cursor/run_cursor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_cursor_source.h"
#include "runtime/serial_queue.h"
#include "support/framed_reader.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// Holds what runCursor posts and the one repeating timer it starts, and runs
// them on demand, on the test's thread.
class ManualTimerQueue final : public TaskQueue {
 public:
  void post(Task task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    changed_.notify_all();
  }
  void postAfter(Duration, Task) override {
    ADD_FAILURE() << "the cursor run posts no delayed task";
  }

  // Only stores the timer; nothing ticks until fire(). There is room for one timer and cancelled_
  // is never reset, so each run needs a queue of its own.
  std::unique_ptr<RepeatingTimer> startRepeating(Duration first, Duration period,
                                                 Task task) override {
    std::lock_guard lock(mutex_);
    first_ = first;
    period_ = period;
    task_ = std::move(task);
    return std::make_unique<Handle>(*this);
  }

  // True only for the thread that is inside runAsQueue; at other times running_ is the empty id,
  // which equals no running thread's.
  bool isCurrent() const override { return running_ == std::this_thread::get_id(); }

  // Waits until something is posted, then runs every posted task in order;
  // false when nothing came.
  bool runPosted() {
    std::vector<Task> tasks;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, 10s, [&] { return !posted_.empty(); })) return false;
      tasks.swap(posted_);
    }
    // Runs with the mutex released, because a task may post, start the timer or cancel it, and
    // each of these locks it again. Tasks posted meanwhile wait for the next runPosted.
    for (Task& task : tasks) runAsQueue(task);
    return true;
  }

  // Runs one tick; false when there is no live timer.
  bool fire() {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (!task_ || cancelled_) return false;
      // Copied out so that the lock is gone when the task runs: a tick that ends the run cancels
      // its own timer, and cancel() takes this mutex.
      task = task_;
    }
    runAsQueue(task);
    return true;
  }

  Duration first() const {
    std::lock_guard lock(mutex_);
    return first_;
  }
  Duration period() const {
    std::lock_guard lock(mutex_);
    return period_;
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  // Holds the queue by reference, so the queue must outlive the handle. Cancelling sets a flag and
  // leaves task_ in place; fire() refuses from then on.
  struct Handle final : RepeatingTimer {
    explicit Handle(ManualTimerQueue& queue) : queue(queue) {}
    void cancel() override {
      std::lock_guard lock(queue.mutex_);
      queue.cancelled_ = true;
    }
    ManualTimerQueue& queue;
  };

  void runAsQueue(const Task& task) {
    running_ = std::this_thread::get_id();
    task();
    running_ = {};
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Task> posted_;
  Duration first_{};
  Duration period_{};
  Task task_;
  bool cancelled_ = false;
  std::thread::id running_;
};

// A window system that does not answer: set-up waits in its first call until
// the test lets it go.
class UnansweringCursorSource final : public CursorSource {
 public:
  void answer() {
    std::lock_guard lock(mutex_);
    answering_ = true;
    changed_.notify_all();
  }
  CursorImages standardCursor(StandardCursor, CursorSize) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answering_; });
    return {};
  }
  std::optional<CursorImages> windowResizeCursor(WindowResizeCursor, CursorSize) override {
    return {};
  }
  std::optional<CursorImage> currentCursor() override { return {}; }
  bool windowSystemGone() override { return false; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answering_ = false;
};

// Owns both ends; -1 marks an end that is closed or was never opened, so closing twice is
// harmless. Closing write gives runCursor the end of its input.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
  std::string drain() {
    // While this object holds a write end, the loop below would never see end of file.
    // FramedOutput uses the same descriptor, so drain only after the last write.
    closeWrite();
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read, buffer, sizeof buffer)) > 0)
      all.append(buffer, static_cast<size_t>(n));
    return all;
  }
};

class RunCursorTest : public ::testing::Test {
 protected:
  RunCursorTest() {
    source.setStandard(StandardCursor::kArrow, bytesOf("arrow"));
    source.setStandard(StandardCursor::kIBeam, bytesOf("ibeam"));
    source.setWindowResize(WindowResizeCursor::kNorthEastSouthWest, CursorImages{bytesOf("nesw")});
  }

  std::vector<std::string> infoTextsWritten() {
    auto stream = test::parseFramedStream(output.drain());
    EXPECT_EQ(stream.error, "");
    return test::infoTexts(stream);
  }

  FakeCursorSource source;
  Pipe output;
  std::mutex exitMutex;
  std::vector<int> exitCodes;
  // Records the code and returns, so the test process lives on. The lock is there because the exit
  // may come from the run's thread or from a tick on the test's thread.
  ExitFn recordExit = [this](int code) {
    std::lock_guard lock(exitMutex);
    exitCodes.push_back(code);
  };
  // Takes output.write and recordExit, so it has to stay declared after both: members are
  // initialised in order of declaration.
  FramedOutput framed{output.write, recordExit};
  ManualTimerQueue ticks;
};

TEST_F(RunCursorTest, ReportsChangesEveryTickUntilInputEnds) {
  source.show(CursorImage{bytesOf("arrow")});
  Pipe input;
  std::thread run([&] { runCursor(source, framed, recordExit, ticks, input.read); });

  // Set-up, on the tick queue: the whole table once, no look
  // at the cursor yet; then the timer.
  ASSERT_TRUE(ticks.runPosted());
  EXPECT_EQ(ticks.first(), 100ms);
  EXPECT_EQ(ticks.period(), 100ms);
  std::vector<std::string> setUp;
  for (int i = 0; i < kStandardCursorCount; ++i) setUp.push_back("standard " + std::to_string(i));
  for (int i = 0; i < kWindowResizeCursorCount; ++i) setUp.push_back("resize " + std::to_string(i));
  EXPECT_EQ(source.calls(), setUp);

  // Five ticks, three reports: arrow, arrow again (nothing), ibeam, no cursor (nothing), nesw.
  ASSERT_TRUE(ticks.fire());
  ASSERT_TRUE(ticks.fire());
  source.show(CursorImage{bytesOf("ibeam")});
  ASSERT_TRUE(ticks.fire());
  source.show(std::nullopt);
  ASSERT_TRUE(ticks.fire());
  source.show(CursorImage{bytesOf("nesw")});
  ASSERT_TRUE(ticks.fire());

  // Lines are not commands in this mode.
  const std::string lines = "Q\nE\nB 100\n";
  ASSERT_EQ(write(input.write, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  input.closeWrite();
  run.join();

  EXPECT_EQ(exitCodes, std::vector<int>{0});
  // The end of input posts the clean-up to the tick queue; the timer is cancelled once that task
  // has run.
  ASSERT_TRUE(ticks.runPosted());
  EXPECT_TRUE(ticks.cancelled());
  EXPECT_EQ(infoTextsWritten(),
            (std::vector<std::string>{"CURSOR ARROW", "CURSOR IBEAM", "CURSOR SIZENESW"}));
}

TEST_F(RunCursorTest, AWindowSystemThatGoesAwayEndsTheRunWithNothingSent) {
  source.show(CursorImage{bytesOf("ibeam")});
  Pipe input;  // the host keeps it open
  std::thread run([&] { runCursor(source, framed, recordExit, ticks, input.read); });
  ASSERT_TRUE(ticks.runPosted());
  ASSERT_TRUE(ticks.fire());
  source.loseWindowSystem();
  // This tick finds the window system gone and ends the run from the test's thread with the input
  // still open: exit code 0, timer cancelled, no further report.
  ASSERT_TRUE(ticks.fire());
  {
    std::lock_guard lock(exitMutex);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
  }
  EXPECT_TRUE(ticks.cancelled());
  EXPECT_FALSE(ticks.fire());

  input.closeWrite();  // only so that this thread's recorder run returns
  run.join();
  EXPECT_EQ(infoTextsWritten(), std::vector<std::string>{"CURSOR IBEAM"});
}

TEST_F(RunCursorTest, EndsWithoutWaitingForATick) {
  struct Case {
    const char* name;
    bool readError;
  };
  for (Case c : {Case{"end of input", false}, Case{"read error", true}}) {
    SCOPED_TRACE(c.name);
    source.show(CursorImage{bytesOf("arrow")});
    exitCodes.clear();
    ManualTimerQueue queue;
    Pipe input;
    input.closeWrite();
    // A directory opens for reading but every read fails (EISDIR).
    int fd = c.readError ? open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : input.read;
    ASSERT_GE(fd, 0);

    runCursor(source, framed, recordExit, queue, fd);  // returns: the recorder does

    if (c.readError) close(fd);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    // The call has returned, so one batch holds everything it posted, set-up included. No tick is
    // fired, so the arrow is never reported.
    ASSERT_TRUE(queue.runPosted());
    EXPECT_TRUE(queue.cancelled());
    EXPECT_FALSE(queue.fire());
  }
  EXPECT_EQ(infoTextsWritten(), std::vector<std::string>{});
}

TEST_F(RunCursorTest, EndOfInputEndsTheRunWhileSetUpWaitsOnTheWindowSystem) {
  UnansweringCursorSource unanswering;
  std::mutex mutex;
  std::condition_variable exited;
  std::optional<int> code;
  ExitFn exit = [&](int c) {
    std::lock_guard lock(mutex);
    code = c;
    exited.notify_all();
  };
  Pipe input;
  input.closeWrite();
  {
    SerialQueue queue("cursor-test");
    std::thread run([&] { runCursor(unanswering, framed, exit, queue, input.read); });
    bool ended = false;
    {
      std::unique_lock lock(mutex);
      // The answer is given only after this wait, so a code within 5 s shows that the exit did not
      // depend on set-up finishing.
      ended = exited.wait_for(lock, 5s, [&] { return code.has_value(); });
    }
    // Answer and join come before the expectations, whether or not the run ended: set-up would
    // stay blocked otherwise, and destroying a joinable thread terminates the program.
    unanswering.answer();
    run.join();
    EXPECT_TRUE(ended) << "the run waited for the window system";
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(infoTextsWritten(), std::vector<std::string>{});
}

}  // namespace
}  // namespace sky
