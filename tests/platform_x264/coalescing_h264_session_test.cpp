// The session's queue when encoding falls behind, with a step the test holds
// at a gate, or a queue the test runs by hand: deterministic, no sleeps.
#include "platform/x264/coalescing_h264_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/manual_task_queue.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// The session is built for this size and refuses frames of another. With interleaved 4:2:0 chroma
// a frame takes 64 * 32 * 3 / 2 = 3072 bytes.
constexpr Size kSize{64, 32};
// Ends a wait whose event never comes, so a broken session fails a test instead of hanging it. A
// passing run does not depend on its length.
constexpr auto kBound = 10s;
const ChangedArea kWhole = ChangedArea::whole();

// What the step was asked to do, in order; outlives the session.
struct StepRecord {
  // One entry for either kind of call, kept in a single list so that the order of rate changes and
  // frames can be checked. Fields of the other kind stay at their defaults.
  struct Call {
    bool isRate = false;
    uint64_t timeNs = 0;  // frames
    bool forceKey = false;
    ChangedArea changed;
    int64_t bitrate = 0;  // rate changes
    int64_t byteCap = 0;
  };

  // Guards everything below. The one condition variable serves both the step waiting for the gate
  // and the test waiting for the counts, hence notify_all.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Call> calls;
  // Raised before the gate, framesDone after it. While a frame is held at the gate the two differ
  // by one.
  int framesEntered = 0;
  int framesDone = 0;
  bool gateOpen = true;

  // Wakes nobody, since no wait is for a closed gate. Close it before submitting the frame that it
  // should hold.
  void close() {
    std::lock_guard guard(lock);
    gateOpen = false;
  }
  void open() {
    std::lock_guard guard(lock);
    gateOpen = true;
    changed.notify_all();
  }
  // Returns false if kBound passes first. The counts are minimums: (1, 0) says that frame 1 has
  // entered, and only a closed gate makes sure it is still inside.
  bool waitForFrames(int entered, int done) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, kBound,
                            [&] { return framesEntered >= entered && framesDone >= done; });
  }
  // Returns a copy made under the lock, so a test may read it while the step is still adding
  // calls.
  std::vector<Call> snapshot() {
    std::lock_guard guard(lock);
    return calls;
  }
};

class GatedStep final : public H264EncodeStep {
 public:
  explicit GatedStep(std::shared_ptr<StepRecord> record) : record_(std::move(record)) {}

  void setBitrate(int64_t bitrate, int64_t byteCap) override {
    std::lock_guard guard(record_->lock);
    record_->calls.push_back({.isRate = true, .bitrate = bitrate, .byteCap = byteCap});
  }
  // Records the call before it stops at the gate, so a test can see a frame that is still being
  // encoded. The pixels are never read.
  void encode(const PixelBuffer&, uint64_t timeNs, bool forceKey,
              const ChangedArea& area) override {
    std::unique_lock guard(record_->lock);
    record_->calls.push_back({.timeNs = timeNs, .forceKey = forceKey, .changed = area});
    ++record_->framesEntered;
    record_->changed.notify_all();
    // Waiting releases the lock. If it stayed held, open() could not get in and the frame would
    // never leave.
    record_->changed.wait(guard, [&] { return record_->gateOpen; });
    ++record_->framesDone;
    record_->changed.notify_all();
  }

 private:
  // Shared with the test, which reads the calls after the session and this step are destroyed.
  std::shared_ptr<StepRecord> record_;
};

// A session whose step writes to a record the test can read. The record must stay declared before
// the session, whose initialiser hands it to the step.
struct Rig {
  std::shared_ptr<StepRecord> record = std::make_shared<StepRecord>();
  std::unique_ptr<CoalescingH264Session> session =
      std::make_unique<CoalescingH264Session>(kSize, std::make_unique<GatedStep>(record));
  // 2048 bytes of luma, then 1024 of chroma. All frames of a rig point into this one block, as the
  // tests compare times and flags, not pixels.
  std::vector<uint8_t> memory = std::vector<uint8_t>(kSize.width * kSize.height * 3 / 2);

  // The session on a queue of the test's, which runs only when the test says.
  static Rig onManualQueue(test::FakeClock& clock, test::ManualTaskQueue*& queue) {
    Rig rig;
    auto manual = std::make_unique<test::ManualTaskQueue>(clock);
    // Taken before ownership moves on to the session. The caller may use the pointer only while
    // that session keeps the queue.
    queue = manual.get();
    // Replaces the session that the default initialiser made. The new step gets the same record,
    // so the test's view does not change.
    rig.session = std::make_unique<CoalescingH264Session>(
        kSize, std::make_unique<GatedStep>(rig.record), std::move(manual));
    return rig;
  }

  // Each call makes a new PixelBuffer over the shared pixels, so a test can alter one frame's
  // fields or watch its lifetime without touching another's.
  PixelBufferRef frame() {
    return std::make_shared<PixelBuffer>(
        PixelBuffer{.width = kSize.width,
                    .height = kSize.height,
                    .planeY = memory.data(),
                    .strideY = size_t(kSize.width),
                    .planeUV = memory.data() + kSize.width * kSize.height,
                    .strideUV = size_t(kSize.width)});
  }
};

// The times of the encoded frames in order, with rate changes left out.
std::vector<uint64_t> frameTimes(const std::vector<StepRecord::Call>& calls) {
  std::vector<uint64_t> times;
  for (const auto& call : calls) {
    if (!call.isRate) times.push_back(call.timeNs);
  }
  return times;
}

// Two E lines written together reach the session before its queue runs: the
// first frame takes the encoding slot at once, so the second waits behind it
// instead of replacing it. A third, while the second still waits, does
// replace the second.
TEST(CoalescingH264SessionTest, AnIdleSessionEncodesWhatItIsGivenBeforeItsQueueRuns) {
  struct Submit {
    uint64_t timeNs;
    bool forceKey = false;
    bool runQueueFirst = false;  // the session is idle again before this one
  };
  struct Encoded {
    uint64_t timeNs;
    bool forceKey;
    bool operator==(const Encoded&) const = default;
  };
  struct Case {
    const char* name;
    std::vector<Submit> submits;
    std::vector<Encoded> encoded;
  };
  const Case cases[] = {
      {.name = "two frames given to an idle session",
       .submits = {{.timeNs = 1, .forceKey = true}, {.timeNs = 2}},
       .encoded = {{1, true}, {2, false}}},
      {.name = "a third replaces the waiting second and takes its key request",
       .submits = {{.timeNs = 1}, {.timeNs = 2, .forceKey = true}, {.timeNs = 3}},
       .encoded = {{1, false}, {3, true}}},
      {.name = "idle again once the queue ran: two more both go",
       .submits =
           {{.timeNs = 1}, {.timeNs = 2}, {.timeNs = 3, .runQueueFirst = true}, {.timeNs = 4}},
       .encoded = {{1, false}, {2, false}, {3, false}, {4, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeClock clock;
    test::ManualTaskQueue* queue = nullptr;
    Rig rig = Rig::onManualQueue(clock, queue);
    // The number of calls recorded when the queue last ran. In the third case it is 2 after frames
    // 1 and 2, and must still be 2 once frames 3 and 4 are submitted.
    size_t encodedBefore = 0;
    for (const Submit& submit : c.submits) {
      if (submit.runQueueFirst) {
        queue->runUntilIdle();
        encodedBefore = rig.record->snapshot().size();
      }
      ASSERT_TRUE(rig.session->encode(rig.frame(), submit.timeNs, submit.forceKey, kWhole));
    }
    EXPECT_EQ(rig.record->snapshot().size(), encodedBefore) << "nothing runs before the queue";
    queue->runUntilIdle();
    std::vector<Encoded> encoded;
    for (const auto& call : rig.record->snapshot()) {
      if (!call.isRate) encoded.push_back({call.timeNs, call.forceKey});
    }
    EXPECT_EQ(encoded, c.encoded);
  }
}

TEST(CoalescingH264SessionTest, ABusySessionKeepsOnlyTheNewestFrameAndItsKeyRequests) {
  struct Case {
    const char* name;
    std::vector<bool> keysWhileBusy;  // of frames 2, 3, ... submitted while frame 1 encodes
    bool lastForced;
  };
  const Case cases[] = {
      {.name = "no requests", .keysWhileBusy = {false, false, false}, .lastForced = false},
      {.name = "a request of a dropped frame carries over",
       .keysWhileBusy = {false, true, false, false},
       .lastForced = true},
      {.name = "the newest asks itself", .keysWhileBusy = {false, false, true}, .lastForced = true},
      {.name = "one frame while busy", .keysWhileBusy = {false}, .lastForced = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.record->close();
    ASSERT_TRUE(rig.session->encode(rig.frame(), 1, true, kWhole));
    // Without this wait frame 1 might still be queued when frame 2 comes, and the session would
    // not yet be busy in the way the test means.
    ASSERT_TRUE(rig.record->waitForFrames(1, 0));

    // Weak references watch the frames without keeping them alive.
    std::vector<std::weak_ptr<PixelBuffer>> held;
    for (size_t i = 0; i < c.keysWhileBusy.size(); ++i) {
      PixelBufferRef f = rig.frame();
      held.push_back(f);
      // Moved, so that the test keeps no reference of its own. Otherwise no replaced frame could
      // ever expire.
      EXPECT_TRUE(rig.session->encode(std::move(f), 2 + i, c.keysWhileBusy[i], kWhole))
          << "a busy session never refuses";
    }
    // One frame encoding and one queued: every replaced frame is let go at once.
    for (size_t i = 0; i + 1 < held.size(); ++i)
      EXPECT_TRUE(held[i].expired()) << "frame " << 2 + i;
    EXPECT_FALSE(held.back().expired());

    rig.record->open();
    // Both frames must finish before the reset below, because destruction drops a frame that is
    // still queued.
    ASSERT_TRUE(rig.record->waitForFrames(2, 2));
    rig.session.reset();
    const auto calls = rig.record->snapshot();
    // Frames are numbered from 1, so with three submitted while busy (2, 3 and 4) the times are 1
    // and 1 + 3 = 4.
    EXPECT_EQ(frameTimes(calls), (std::vector<uint64_t>{1, 1 + c.keysWhileBusy.size()}));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].forceKey);
    EXPECT_EQ(calls[1].forceKey, c.lastForced);
  }
}

TEST(CoalescingH264SessionTest, ADroppedFramesChangedAreaCarriesOverToTheFrameThatReplacedIt) {
  const Rect a{.x = 0, .y = 0, .width = 8, .height = 8};
  const Rect b{.x = 40, .y = 16, .width = 4, .height = 4};
  const Rect c{.x = 20, .y = 2, .width = 2, .height = 2};
  Rig rig;
  rig.record->close();
  ASSERT_TRUE(rig.session->encode(rig.frame(), 1, true, kWhole));
  ASSERT_TRUE(rig.record->waitForFrames(1, 0));
  // Frames 2 and 3 are dropped while frame 1 encodes; 4 is encoded in their place.
  ASSERT_TRUE(rig.session->encode(rig.frame(), 2, false, ChangedArea::of(a)));
  ASSERT_TRUE(rig.session->encode(rig.frame(), 3, false, ChangedArea::of(b)));
  ASSERT_TRUE(rig.session->encode(rig.frame(), 4, false, ChangedArea::of(c)));
  rig.record->open();
  // Frame 4 has to be done before frame 5 is submitted, or 5 might replace it and inherit its
  // area.
  ASSERT_TRUE(rig.record->waitForFrames(2, 2));
  // Then one more, with nothing dropped before it: its own area only, or none.
  ASSERT_TRUE(rig.session->encode(rig.frame(), 5, false, ChangedArea()));
  ASSERT_TRUE(rig.record->waitForFrames(3, 3));
  rig.session.reset();

  const auto calls = rig.record->snapshot();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(frameTimes(calls), (std::vector<uint64_t>{1, 4, 5}));
  EXPECT_TRUE(calls[0].changed.isWhole());
  ChangedArea all = ChangedArea::of(a);
  all.add(b);
  all.add(c);
  EXPECT_EQ(calls[1].changed.bounds({}), all.bounds({}));
  // The bounds alone would not miss c, which lies inside the box around a and b, so each rectangle
  // is checked by itself.
  for (const Rect& r : {a, b, c}) EXPECT_TRUE(calls[1].changed.intersects(r));
  // The three areas end at row 20 and this one starts at row 24. It would be hit if the merge had
  // fallen back to the whole picture.
  EXPECT_FALSE(calls[1].changed.intersects({.x = 30, .y = 24, .width = 4, .height = 4}));
  // Shows that the carried area was used up by frame 4 and did not stay for the next frame.
  EXPECT_TRUE(calls[2].changed.empty());
}

TEST(CoalescingH264SessionTest, RateChangesMergeAndApplyJustBeforeTheNextFrame) {
  Rig rig;
  rig.record->close();
  ASSERT_TRUE(rig.session->encode(rig.frame(), 1, true, kWhole));
  ASSERT_TRUE(rig.record->waitForFrames(1, 0));
  // A flood of B commands while a frame encodes keeps one change, the newest.
  for (int64_t n = 1; n <= 100'000; ++n) rig.session->setBitrate(n, n * 3 / 16);
  rig.record->open();
  ASSERT_TRUE(rig.record->waitForFrames(1, 1));
  EXPECT_EQ(rig.record->snapshot().size(), 1u) << "no frame, so no rate change yet";

  ASSERT_TRUE(rig.session->encode(rig.frame(), 2, false, kWhole));
  // With frame 2 done, its rate change is used up, so the two below can merge only with each
  // other.
  ASSERT_TRUE(rig.record->waitForFrames(2, 2));
  rig.session->setBitrate(300'000, 56'250);
  rig.session->setBitrate(400'000, 75'000);
  ASSERT_TRUE(rig.session->encode(rig.frame(), 3, false, kWhole));
  ASSERT_TRUE(rig.record->waitForFrames(3, 3));
  rig.session.reset();

  const auto calls = rig.record->snapshot();
  // Three frames and two rate changes: of the 100002 calls to setBitrate, only the newest before
  // each frame arrives.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].timeNs, 1u);
  EXPECT_TRUE(calls[1].isRate);
  EXPECT_EQ(calls[1].bitrate, 100'000);
  EXPECT_EQ(calls[1].byteCap, 18'750);
  EXPECT_EQ(calls[2].timeNs, 2u);
  EXPECT_TRUE(calls[3].isRate);
  EXPECT_EQ(calls[3].bitrate, 400'000);
  EXPECT_EQ(calls[3].byteCap, 75'000);
  EXPECT_EQ(calls[4].timeNs, 3u);
}

TEST(CoalescingH264SessionTest, FramesItCannotTakeAreRefusedAndNeverReachTheStep) {
  Rig rig;
  PixelBufferRef wrongWidth = rig.frame();
  wrongWidth->width = 62;
  PixelBufferRef wrongHeight = rig.frame();
  wrongHeight->height = 34;
  PixelBufferRef noLuma = rig.frame();
  noLuma->planeY = nullptr;
  PixelBufferRef noChroma = rig.frame();
  noChroma->planeUV = nullptr;
  // Besides the null reference, each frame has a single defect, so every check is tested by
  // itself. All ask for a key frame, which would show on frame 2 if a refusal kept the request.
  for (PixelBufferRef bad : {PixelBufferRef{}, wrongWidth, wrongHeight, noLuma, noChroma}) {
    EXPECT_EQ(rig.session->encode(bad, 1, true, kWhole), Result<>(Error(EncoderErrc::kBadFrame)));
  }
  // A frame after them is taken, and the refused ones left no key request behind.
  ASSERT_TRUE(rig.session->encode(rig.frame(), 2, false, kWhole));
  ASSERT_TRUE(rig.record->waitForFrames(1, 1));
  rig.session.reset();
  const auto calls = rig.record->snapshot();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].timeNs, 2u);
  EXPECT_FALSE(calls[0].forceKey);
}

TEST(CoalescingH264SessionTest, DestructionDropsTheQueuedFrameAndRunsNothingAfter) {
  Rig rig;
  rig.record->close();
  ASSERT_TRUE(rig.session->encode(rig.frame(), 1, true, kWhole));
  ASSERT_TRUE(rig.record->waitForFrames(1, 0));
  // The queued frame tells when it is let go.
  PixelBuffer queuedPixels = *rig.frame();
  // Set by the deleter below when the last reference goes. The deleter frees nothing, because the
  // pixels live on this stack.
  std::promise<void> letGo;
  ASSERT_TRUE(rig.session->encode(
      PixelBufferRef(&queuedPixels, [&](PixelBuffer*) { letGo.set_value(); }), 2, false, kWhole));
  rig.session->setBitrate(500'000, 93'750);

  // Destruction waits for the frame being encoded; the gate opens once the
  // queued frame is gone, which destruction does first.
  std::thread destroying([&] { rig.session.reset(); });
  // Kept for later rather than asserted here: leaving the test now would skip open() and join(),
  // and destroying a thread that is still joinable ends the program.
  const bool letGoFirst = letGo.get_future().wait_for(kBound) == std::future_status::ready;
  rig.record->open();
  destroying.join();
  EXPECT_TRUE(letGoFirst);

  const auto calls = rig.record->snapshot();
  ASSERT_EQ(calls.size(), 1u) << "neither the queued frame nor the rate change ran";
  EXPECT_EQ(calls[0].timeNs, 1u);
}

}  // namespace
}  // namespace sky
