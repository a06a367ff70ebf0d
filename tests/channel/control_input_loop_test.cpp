#include "channel/control_input_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
  // The queue runs nothing meanwhile: past kCommandsPostedAlone commands merge.
  void run(int fd) {
    exit.onExit([this](int) {
      pendingAtExit = queue.pendingCount();
      ranBeforeExit = target.calls.size();
    });
    runControlInputLoop(fd, queue, target, exit.fn(), {});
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

TEST(ControlInputLoopTest, MoreThanEightCommandsReadAtOnceMergeAllOfThem) {
  // A flood read in one block: one of each kind, at the place of its latest
  // line. Eight read at once are each carried out, as above.
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "E\nK\n";
  LoopRig rig;
  InputFile input(flood + "B 900000\nE\nB 800000\n");
  rig.run(input.fd());
  EXPECT_EQ(rig.pendingAtExit, 3u);
  rig.queue.runUntilIdle();
  EXPECT_EQ(rig.target.calls, (std::vector<std::string>{"K", "E", "B 800000"}));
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

// Serves `size` bytes of `fill` without a line feed, then `tail`, in blocks
// of at most `chunk`, without holding the junk in memory.
FdLineReader::ReadFn junkThen(size_t size, char fill, std::string tail, size_t chunk) {
  return [size, fill, tail = std::move(tail), chunk, at = size_t{0}](char* buffer,
                                                                     size_t room) mutable {
    const size_t total = size + tail.size();
    const size_t n = std::min({room, chunk, total - at});
    for (size_t i = 0; i < n; ++i, ++at) buffer[i] = at < size ? fill : tail[at - size];
    return static_cast<ssize_t>(n);
  };
}

std::vector<std::string> linesOf(FdLineReader reader) {
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.emplace_back(*line);
  return lines;
}

TEST(FdLineReaderTest, ManyLinesAcrossReadsAreKeptWhole) {
  // 30000 short lines cross read boundaries at every offset of a line.
  std::string input;
  std::vector<std::string> expected;
  for (int i = 0; i < 30000; ++i) {
    expected.push_back("B " + std::to_string(300000 + i) + "\n");
    input += expected.back();
  }
  InputFile file(input);
  EXPECT_EQ(linesOf(FdLineReader(file.fd())), expected);
}

TEST(FdLineReaderTest, LinesTooLongToBeCommandsAreSkippedToTheirEnd) {
  constexpr size_t kMax = FdLineReader::kMaxLineBytes;
  const struct {
    const char* name;
    size_t junk;  // bytes of the line before the tail
    char fill;
    std::string tail;
    std::vector<std::string> lines;
  } cases[] = {
      // The limit counts the line's bytes before its line feed (a CR included).
      {.name = "at the limit",
       .junk = kMax - 1,
       .fill = ' ',
       .tail = "E\n",
       .lines = {std::string(kMax - 1, ' ') + "E\n"}},
      {.name = "one over", .junk = kMax, .fill = ' ', .tail = "E\nK\n", .lines = {"K\n"}},
      {.name = "CR counts", .junk = kMax - 1, .fill = ' ', .tail = "E\r\nK\n", .lines = {"K\n"}},
      {.name = "over, last line without line feed",
       .junk = kMax + 1,
       .fill = 'x',
       .tail = "",
       .lines = {}},
      {.name = "far over, last line without line feed",
       .junk = 10000,
       .fill = 'x',
       .tail = "",
       .lines = {}},
      {.name = "at the limit, last line without line feed",
       .junk = kMax,
       .fill = 'x',
       .tail = "",
       .lines = {std::string(kMax, 'x')}},
      {.name = "many reads long, non-ASCII",
       .junk = 300000,
       .fill = '\xe9',
       .tail = "\nB 800000\nQ",
       .lines = {"B 800000\n", "Q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole blocks, and the awkward chunking of a pipe.
    for (size_t chunk : {FdLineReader::kReadBlock, size_t{1}, size_t{4095}}) {
      if (c.junk > 100000 && chunk == 1) continue;  // a slow path the fuzz target covers
      EXPECT_EQ(linesOf(FdLineReader(junkThen(c.junk, c.fill, c.tail, chunk))), c.lines);
    }
  }
}

TEST(ControlInputLoopTest, A64MegabyteLineIsIgnoredAndTheCommandsAfterItCount) {
  LoopRig rig;
  InputFile input(std::string(64u << 20, 'j') + "\nB 800000\nQ\n");
  rig.run(input.fd());
  rig.queue.runUntilIdle();
  EXPECT_EQ(rig.target.calls, (std::vector<std::string>{"B 800000", "Q"}));
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
}

TEST(ControlInputLoopTest, QStartsTheStopBoundOnTheInputThreadBeforeItIsPosted) {
  // The queue never runs here, as when the capture queue is held up in a
  // write: the bound must not wait for it.
  LoopRig rig;
  std::vector<size_t> pendingAtStop;
  InputFile input("E\nQ\nK\nQ\n");
  runControlInputLoop(input.fd(), rig.queue, rig.target, rig.exit.fn(),
                      [&] { pendingAtStop.push_back(rig.queue.pendingCount()); });
  // Read at once, the four are handed over together, after both bounds began.
  EXPECT_EQ(pendingAtStop, (std::vector<size_t>{0, 0}));
  EXPECT_EQ(rig.queue.pendingCount(), 4u);
  EXPECT_TRUE(rig.target.calls.empty());
  EXPECT_EQ(rig.exit.codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace sky
