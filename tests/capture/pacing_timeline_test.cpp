// The handshake with the host along one run, step by step, with the fake clock.
#include <gtest/gtest.h>

#include "capture/capture_rig.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kNotice = 2;

TEST(PacingTimelineTest, FramesNoticesAnswersAndIdleTicksAlongOneRun) {
  CaptureRig rig;
  rig.make();
  rig.startRunning();
  EXPECT_EQ(infoTextsOf(rig.takeMessages()), std::vector<std::string>{"READY 1280x720"});

  // 200: the first tick finds no frame.
  rig.at(200ms);
  EXPECT_TRUE(rig.takeMessages().empty());
  EXPECT_FALSE(rig.pacing().hasLatest);

  // 250: the first complete frame brings a notice at once.
  PixelBufferRef first;
  rig.at(250ms, [&] { first = rig.deliverFrame(); });
  EXPECT_EQ(countOfType(rig.takeMessages(), kNotice), 1u);
  EXPECT_EQ(rig.pacing(), (PacingSnapshot{.hasLatest = true,
                                          .hasNew = true,
                                          .waiting = true,
                                          .waitingSince = rig.timeAt(250ms),
                                          .lastEncode = 0,
                                          .forceKey = true}));

  // 255: E encodes it as a key frame, since forceKey starts true.
  rig.at(255ms, [&] { rig.onQueue([&] { rig.capturer->encodeNow(); }); });
  ASSERT_EQ(rig.session()->frameCount(), 1u);
  EXPECT_EQ(rig.session()->frames()[0].pixels, first);
  EXPECT_TRUE(rig.session()->frames()[0].forceKey);
  EXPECT_EQ(rig.pacing(), (PacingSnapshot{.hasLatest = true,
                                          .hasNew = false,
                                          .waiting = false,
                                          .waitingSince = rig.timeAt(250ms),
                                          .lastEncode = rig.timeAt(255ms),
                                          .forceKey = false}));

  // 283: the next frame, with no notice outstanding, is offered at once.
  rig.at(283ms, [&] { rig.deliverFrame(); });
  EXPECT_EQ(countOfType(rig.takeMessages(), kNotice), 1u);
  EXPECT_EQ(rig.pacing().waitingSince, rig.timeAt(283ms));

  // No answer: the ticks at 300 to 700 find the notice 500 ms old or younger.
  rig.at(700ms);
  EXPECT_TRUE(rig.takeMessages().empty());
  EXPECT_TRUE(rig.pacing().waiting);

  // 800: 517 ms old; waiting is cleared and, hasNew being true, a new notice goes out.
  rig.at(800ms);
  EXPECT_EQ(countOfType(rig.takeMessages(), kNotice), 1u);
  EXPECT_EQ(rig.pacing().waitingSince, rig.timeAt(800ms));
  EXPECT_TRUE(rig.pacing().hasNew);

  // 810: S; hasNew stays true, so the tick at 900 offers again.
  rig.at(810ms, [&] { rig.onQueue([&] { rig.capturer->skip(); }); });
  EXPECT_FALSE(rig.pacing().waiting);
  EXPECT_TRUE(rig.pacing().hasNew);
  rig.at(899ms);
  EXPECT_TRUE(rig.takeMessages().empty());
  rig.at(900ms);
  EXPECT_EQ(countOfType(rig.takeMessages(), kNotice), 1u);
  EXPECT_EQ(rig.pacing().waitingSince, rig.timeAt(900ms));

  // Only the one encode of 255 happened along the way.
  EXPECT_EQ(rig.session()->frameCount(), 1u);
  EXPECT_TRUE(rig.exit.codes().empty());
}

TEST(PacingTimelineTest, IdleTimerFirstTicks200msAfterStartThenEvery100ms) {
  CaptureRig rig;
  rig.make();
  rig.startRunning();
  // A frame held with hasNew set and no notice outstanding: every tick offers it.
  rig.at(50ms, [&] { rig.deliverFrame(); });
  rig.at(60ms, [&] { rig.onQueue([&] { rig.capturer->skip(); }); });
  rig.takeMessages();

  rig.at(200ms - 1ns);
  EXPECT_TRUE(rig.takeMessages().empty());
  rig.at(200ms);
  EXPECT_EQ(countOfType(rig.takeMessages(), kNotice), 1u);

  rig.at(210ms, [&] { rig.onQueue([&] { rig.capturer->skip(); }); });
  rig.at(300ms - 1ns);
  EXPECT_TRUE(rig.takeMessages().empty());
  rig.at(300ms);
  EXPECT_EQ(countOfType(rig.takeMessages(), kNotice), 1u);
}

// A clock that moves on by 1 ns at every read, so each read is distinct.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(const FakeClock& base) : base_(base) {}
  uint64_t nowNs() const override {
    ++reads;
    last = base_.nowNs() + reads;
    return last;
  }
  mutable uint64_t reads = 0;
  mutable uint64_t last = 0;

 private:
  const FakeClock& base_;
};

TEST(PacingTimelineTest, ANoticeFromATickIsStampedWithAFreshReadOfTheClock) {
  CaptureRig rig;
  SteppingClock stepping(rig.clock);
  rig.capturer = std::make_unique<Capturer>(
      CapturerDeps{.screens = rig.screens,
                   .audio = nullptr,
                   .encoder = EncoderDeps{.sessions = rig.sessions,
                                          .output = rig.out.output(),
                                          .exit = rig.exit.fn(),
                                          .hostClock = rig.clock},
                   .queue = rig.queue,
                   .audioQueue = rig.audioQueue,
                   .clock = stepping,
                   .tasks = rig.tasks,
                   .output = rig.out.output(),
                   .exit = rig.exit.fn()},
      CaptureSettings{
          .displayID = 1, .width = 1280, .height = 720, .fps = 30, .bitrate = 2'000'000});
  rig.startRunning();
  rig.at(50ms, [&] { rig.deliverFrame(); });
  rig.at(60ms, [&] { rig.onQueue([&] { rig.capturer->skip(); }); });

  const uint64_t readsBefore = stepping.reads;
  rig.at(200ms);  // the tick reads the time, then sends a notice
  EXPECT_GE(stepping.reads - readsBefore, 2u);
  EXPECT_EQ(rig.pacing().waitingSince, stepping.last);
}

}  // namespace
}  // namespace sky::test
