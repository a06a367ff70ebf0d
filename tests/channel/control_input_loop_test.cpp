#include "channel/control_input_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/manual_task_queue.h"
#include "fakes/recording_exit.h"

namespace sky {
namespace {

using test::FakeClock;
using test::ManualTaskQueue;
using test::RecordingExit;

// Records each call as it would reach the Capturer, with whether it ran on the queue.
class RecordingTarget final : public CommandTarget {
 public:
  explicit RecordingTarget(const TaskQueue& queue) : queue_(queue) {}
  void encodeNow() override { record("E"); }
  void skip() override { record("S"); }
  void requestKey() override { record("K"); }
  void setBitrate(int64_t n) override { record("B " + std::to_string(n)); }
  void stop() override { record("Q"); }

  std::vector<std::string> calls;
  bool allOnQueue = true;

 private:
  void record(std::string call) {
    allOnQueue = allOnQueue && queue_.isCurrent();
    calls.push_back(std::move(call));
  }
  const TaskQueue& queue_;
};

// A file holding `input`, read from its start: the loop reads it to its end.
class InputFile {
 public:
  explicit InputFile(const std::string& input) : fd_(memfd_create("input", 0)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(write(fd_, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_EQ(lseek(fd_, 0, SEEK_SET), 0);
  }
  ~InputFile() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct LoopRig {
  FakeClock clock;
  ManualTaskQueue queue{clock};
  RecordingTarget target{queue};
  RecordingExit exit;
  size_t pendingAtExit = 0;
  size_t ranBeforeExit = 0;

  // Runs the loop over `fd` to its end, noting what the queue held at the exit.
  void run(int fd) {
    exit.onExit([this](int) {
      pendingAtExit = queue.pendingCount();
      ranBeforeExit = target.calls.size();
    });
    runControlInputLoop(fd, queue, target, exit.fn());
  }
};

TEST(ControlInputLoopTest, PostsEachCommandInOrderAndExitsAtOnceAtTheEnd) {
  LoopRig rig;
  // The last line has no line feed and still counts; lines after Q are read as usual.
  InputFile input("E\nE\nB 800000\nnonsense\n\nS\nB x\nK\nQ\nE");
  rig.run(input.fd());

  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
  // Nothing had run at the exit: the loop only posts.
  EXPECT_EQ(rig.ranBeforeExit, 0u);
  EXPECT_EQ(rig.pendingAtExit, 7u);

  rig.queue.runUntilIdle();
  EXPECT_EQ(rig.target.calls, (std::vector<std::string>{"E", "E", "B 800000", "S", "K", "Q", "E"}));
  EXPECT_TRUE(rig.target.allOnQueue);
}

TEST(ControlInputLoopTest, EmptyInputExitsWithNothingPosted) {
  LoopRig rig;
  InputFile input("");
  rig.run(input.fd());
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
  EXPECT_EQ(rig.pendingAtExit, 0u);
}

TEST(ControlInputLoopTest, AReadErrorEndsTheInputLikeItsEnd) {
  LoopRig rig;
  int directory = open("/", O_RDONLY | O_DIRECTORY);  // read() fails with EISDIR
  ASSERT_GE(directory, 0);
  rig.run(directory);
  close(directory);
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
  EXPECT_EQ(rig.pendingAtExit, 0u);
}

TEST(ControlInputLoopTest, LinesLongerThanOneReadAndManyLinesAreKeptWhole) {
  // A line of 200000 spaces before its E spans several reads; 30000 short
  // lines cross read boundaries at every offset of a line.
  std::string input(200000, ' ');
  input += "E\n";
  std::vector<std::string> expected{"E"};
  for (int i = 0; i < 30000; ++i) {
    input += "B " + std::to_string(300000 + i) + "\n";
    expected.push_back("B " + std::to_string(300000 + i));
  }
  LoopRig rig;
  InputFile file(input);
  rig.run(file.fd());
  rig.queue.runUntilIdle();
  EXPECT_EQ(rig.target.calls, expected);
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace sky
