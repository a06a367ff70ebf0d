// The bounds on audio that waits for a host that does not read, over a manual
// audio queue: nothing is written until the queue runs, as when the writer is
// held up by a full pipe. The clock moves only where a test moves it.
#include "capture/audio_backlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/manual_task_queue.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 500ms;

struct Shape {
  double rate = 48000;
  uint32_t frames = 480;  // 10 ms at 48 kHz
};

// Buffers told apart by a tag: the one sample value each carries.
class TaggedBuffers {
 public:
  AudioBuffer make(int tag, Shape shape = {}) {
    auto samples = std::make_shared<std::vector<float>>(shape.frames, float(tag));
    return AudioBuffer{
        .sampleRate = shape.rate,
        .channelCount = 1,
        .pcm = {.channels = {samples->data()}, .stride = 1, .frameLength = shape.frames},
        .storage = samples};
  }
  static int tagOf(const AudioBuffer& b) { return int(b.pcm.channels[0][0]); }
};

// What the writer was handed, checked to be whole and on the queue.
struct Written {
  std::vector<int> tags;
  std::vector<uint32_t> frames;
  bool allOnQueue = true;
};

struct BacklogRig {
  FakeClock clock;
  ManualTaskQueue queue{clock};
  Written written;
  std::function<void(const AudioBuffer&)> duringWrite;  // runs inside a write
  AudioBacklog backlog{queue, clock, kBound, [this](const AudioBuffer& b) {
                         written.allOnQueue = written.allOnQueue && queue.isCurrent();
                         written.tags.push_back(TaggedBuffers::tagOf(b));
                         written.frames.push_back(b.pcm.frameLength);
                         if (duringWrite) duringWrite(b);
                       }};
  TaggedBuffers buffers;
};

std::vector<int> range(int from, int to) {
  std::vector<int> tags;
  for (int t = from; t < to; ++t) tags.push_back(t);
  return tags;
}

TEST(AudioBacklogTest, WhileNothingIsWrittenOnlyTheNewestHalfSecondWaits) {
  BacklogRig rig;
  // Ten seconds of 10 ms buffers, and the queue never runs meanwhile.
  for (int i = 0; i < 1000; ++i) {
    rig.backlog.push(rig.buffers.make(i));
    ASSERT_LE(rig.queue.pendingCount(), 1u) << "one drain task at a time, not one per buffer";
  }
  EXPECT_TRUE(rig.written.tags.empty()) << "the writer runs on the audio queue only";

  rig.queue.runUntilIdle();
  EXPECT_EQ(rig.written.tags, range(950, 1000)) << "the oldest went, in whole buffers";
  EXPECT_EQ(rig.written.frames, std::vector<uint32_t>(50, 480));
  EXPECT_TRUE(rig.written.allOnQueue);

  // Once the writer has caught up, a new buffer goes out next, alone.
  rig.written = {};
  rig.backlog.push(rig.buffers.make(5000));
  rig.queue.runUntilIdle();
  EXPECT_EQ(rig.written.tags, std::vector<int>{5000});
}

TEST(AudioBacklogTest, WhatArrivesWhileAWriteIsHeldUpIsBoundedToo) {
  BacklogRig rig;
  int next = 1;
  // The first write is slow: three seconds of audio come in meanwhile.
  rig.duringWrite = [&](const AudioBuffer& b) {
    if (TaggedBuffers::tagOf(b) != 0) return;
    for (; next <= 300; ++next) rig.backlog.push(rig.buffers.make(next));
  };
  rig.backlog.push(rig.buffers.make(0));
  rig.queue.runUntilIdle();

  std::vector<int> expected{0};
  for (int t : range(251, 301)) expected.push_back(t);
  EXPECT_EQ(rig.written.tags, expected);
  EXPECT_EQ(rig.queue.pendingCount(), 0u);
}

TEST(AudioBacklogTest, TheBoundCountsFramesAtEachBuffersOwnRate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    std::vector<Shape> pushed;  // tagged 0, 1, ... in order
    std::vector<int> written;
  };
  const std::vector<Case> cases = {
      {.name = "exactly half a second stays whole",
       .pushed = std::vector<Shape>(5, {.rate = 8000, .frames = 800}),
       .written = {0, 1, 2, 3, 4}},
      {.name = "one frame more pushes out the oldest buffer",
       .pushed = {{8000, 800}, {8000, 800}, {8000, 800}, {8000, 800}, {8000, 800}, {8000, 1}},
       .written = {1, 2, 3, 4, 5}},
      {.name = "44.1 kHz and 96 kHz buffers mixed",
       .pushed = {{44100, 4410},
                  {96000, 9600},
                  {44100, 4410},
                  {96000, 9600},
                  {44100, 4410},
                  {96000, 9600}},
       .written = {1, 2, 3, 4, 5}},
      {.name = "a buffer longer than the bound is kept alone",
       .pushed = {{48000, 480}, {48000, 480}, {8000, 8192}},
       .written = {2}},
      {.name = "and is itself pushed out by the next",
       .pushed = {{8000, 8192}, {48000, 480}},
       .written = {1}},
      {.name = "buffers with no length in time are not kept",
       .pushed = {{48000, 0}, {0, 480}, {-48000, 480}, {nan, 480}, {48000, 480}},
       .written = {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BacklogRig rig;
    for (size_t i = 0; i < c.pushed.size(); ++i)
      rig.backlog.push(rig.buffers.make(int(i), c.pushed[i]));
    rig.queue.runUntilIdle();
    EXPECT_EQ(rig.written.tags, c.written);
  }
}

// Audio captured more than the bound before it would be written is dropped,
// whatever held it: arriving late, or waiting behind a slow write.
TEST(AudioBacklogTest, AudioOlderThanTheBoundByItsCaptureTimeIsNotWritten) {
  BacklogRig rig;
  int tag = 0;
  auto asItPlays = [&](int buffers) {  // 10 ms each, written as they come
    for (int i = 0; i < buffers; ++i, ++tag) {
      rig.clock.advance(10ms);
      rig.backlog.push(rig.buffers.make(tag));
      rig.queue.runUntilIdle();
    }
  };
  asItPlays(100);
  EXPECT_EQ(rig.written.tags, range(0, 100));

  // Stopped for five seconds, then the source's backlog all at once, and
  // the host reads: only its newest half second is fresh (the clock's own
  // test has the figures).
  rig.written = {};
  rig.clock.advance(5s);
  const int firstOfBacklog = tag;
  for (int i = 0; i < 500; ++i, ++tag) {
    rig.backlog.push(rig.buffers.make(tag));
    rig.queue.runUntilIdle();
  }
  const int fresh = int(rig.written.tags.size());
  EXPECT_EQ(rig.written.tags, range(tag - fresh, tag)) << "the newest, in order";
  EXPECT_GE(fresh, 48) << "of " << tag - firstOfBacklog;
  EXPECT_LE(fresh, 52) << "of " << tag - firstOfBacklog;

  // A write that takes a second: what came meanwhile, fresh when it came, is
  // older than the bound when its turn comes.
  asItPlays(10);
  rig.written = {};
  rig.duringWrite = [&](const AudioBuffer& b) {
    if (TaggedBuffers::tagOf(b) != tag) return;
    for (int i = 1; i <= 30; ++i) {
      rig.clock.advance(10ms);
      rig.backlog.push(rig.buffers.make(tag + i));
    }
    rig.clock.advance(1s);
  };
  rig.clock.advance(10ms);
  rig.backlog.push(rig.buffers.make(tag));
  rig.queue.runUntilIdle();
  EXPECT_EQ(rig.written.tags, std::vector<int>{tag}) << "the 30 that waited were 1 s old";
}

}  // namespace
}  // namespace sky::test
