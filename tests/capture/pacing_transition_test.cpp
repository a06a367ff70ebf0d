// Every row of the pacing transitions: from a state, one event, its effect.
#include <gtest/gtest.h>

#include "capture/capture_rig.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

enum class State { kEmpty, kHeld, kOffered };

State stateOf(const PacingSnapshot& s) {
  if (!s.hasLatest) return State::kEmpty;
  return s.waiting ? State::kOffered : State::kHeld;
}

const char* nameOf(State s) {
  switch (s) {
    case State::kEmpty:
      return "Empty";
    case State::kHeld:
      return "Held";
    case State::kOffered:
      return "Offered";
  }
  return "?";
}

// One timed step of a set-up, in time after start().
struct Step {
  nanoseconds at;
  enum { kFrame, kEncode, kSkip, kFailingEncode } what;
};

// The set-ups. Ticks come at 200, 300, 400 ... and each set-up ends between
// two ticks; the events of a row come at `eventAt`, a tick event by moving the
// clock onto that tick.
const std::vector<Step> kEmpty = {};
// Encoded once (the forced key frame is spent), nothing new.
const std::vector<Step> kHeld = {{250ms, Step::kFrame}, {260ms, Step::kEncode}};
// A newer frame was offered and declined: hasNew is still set.
const std::vector<Step> kHeldNew = {
    {250ms, Step::kFrame}, {260ms, Step::kEncode}, {270ms, Step::kFrame}, {280ms, Step::kSkip}};
// A failed encode left a key frame pending; nothing new.
const std::vector<Step> kHeldKey = {
    {250ms, Step::kFrame}, {260ms, Step::kEncode}, {270ms, Step::kFailingEncode}};
const std::vector<Step> kOffered = {
    {250ms, Step::kFrame}, {260ms, Step::kEncode}, {270ms, Step::kFrame}};
// Encoded at 300 exactly, after that tick; the tick at 500 is 200 ms later.
const std::vector<Step> kHeldEncodedAt300 = {{250ms, Step::kFrame}, {300ms, Step::kEncode}};
const std::vector<Step> kHeldEncodedJustAfter300 = {{250ms, Step::kFrame},
                                                    {300ms + 1ns, Step::kEncode}};
// Offered at 300 exactly, after that tick; the tick at 800 is 500 ms later.
const std::vector<Step> kOfferedAt300 = {
    {250ms, Step::kFrame}, {260ms, Step::kEncode}, {300ms, Step::kFrame}};
const std::vector<Step> kOfferedJustBefore300 = {
    {250ms, Step::kFrame}, {260ms, Step::kEncode}, {300ms - 1ns, Step::kFrame}};

enum class Event { kFrame, kEncode, kSkip, kKey, kTick, kBitrate };

struct Row {
  const char* name;
  const std::vector<Step>& setup;
  State from;
  Event event;
  nanoseconds eventAt;
  State to;
  bool notice = false;           // a notice is sent, stamped with the event's time
  bool encode = false;           // the held frame is submitted, lastEncode is the event's time
  std::optional<bool> hasNew;    // unset: unchanged
  std::optional<bool> forceKey;  // unset: unchanged
};

void runStep(CaptureRig& rig, const Step& step) {
  rig.at(step.at, [&] {
    switch (step.what) {
      case Step::kFrame:
        rig.deliverFrame();
        break;
      case Step::kSkip:
        rig.onQueue([&] { rig.capturer->skip(); });
        break;
      case Step::kFailingEncode:
        rig.session()->scriptEncodeFailures({EncoderErrc::kBadFrame});
        [[fallthrough]];
      case Step::kEncode:
        rig.onQueue([&] { rig.capturer->encodeNow(); });
        break;
    }
  });
}

TEST(PacingTransitionTest, EveryStateAndEvent) {
  // clang-format off
  const Row rows[] = {
      {.name = "frame",
       .setup = kEmpty, .from = State::kEmpty, .event = Event::kFrame, .eventAt = 290ms,
       .to = State::kOffered, .notice = true, .hasNew = true},
      {.name = "E",
       .setup = kEmpty, .from = State::kEmpty, .event = Event::kEncode, .eventAt = 290ms,
       .to = State::kEmpty},
      {.name = "S", .setup = kEmpty, .from = State::kEmpty, .event = Event::kSkip, .eventAt = 290ms,
       .to = State::kEmpty},
      {.name = "K", .setup = kEmpty, .from = State::kEmpty, .event = Event::kKey, .eventAt = 290ms,
       .to = State::kEmpty, .forceKey = true},
      {.name = "tick",
       .setup = kEmpty, .from = State::kEmpty, .event = Event::kTick, .eventAt = 300ms,
       .to = State::kEmpty},

      {.name = "frame",
       .setup = kHeld, .from = State::kHeld, .event = Event::kFrame, .eventAt = 290ms,
       .to = State::kOffered, .notice = true, .hasNew = true},
      {.name = "E", .setup = kHeld, .from = State::kHeld, .event = Event::kEncode, .eventAt = 290ms,
       .to = State::kHeld, .encode = true, .hasNew = false},
      {.name = "S", .setup = kHeld, .from = State::kHeld, .event = Event::kSkip, .eventAt = 290ms,
       .to = State::kHeld},
      {.name = "K", .setup = kHeld, .from = State::kHeld, .event = Event::kKey, .eventAt = 290ms,
       .to = State::kOffered, .notice = true, .forceKey = true},
      {.name = "tick, hasNew",
       .setup = kHeldNew, .from = State::kHeld, .event = Event::kTick, .eventAt = 300ms,
       .to = State::kOffered, .notice = true},
      {.name = "tick, forceKey",
       .setup = kHeldKey, .from = State::kHeld, .event = Event::kTick, .eventAt = 300ms,
       .to = State::kOffered, .notice = true},
      {.name = "tick, neither, exactly 200 ms since the encode",
       .setup = kHeldEncodedAt300, .from = State::kHeld, .event = Event::kTick, .eventAt = 500ms,
       .to = State::kOffered, .notice = true},
      {.name = "tick, neither, just under 200 ms since the encode",
       .setup = kHeldEncodedJustAfter300, .from = State::kHeld, .event = Event::kTick,
       .eventAt = 500ms, .to = State::kHeld},

      {.name = "frame",
       .setup = kOffered, .from = State::kOffered, .event = Event::kFrame, .eventAt = 290ms,
       .to = State::kOffered, .hasNew = true},
      {.name = "E",
       .setup = kOffered, .from = State::kOffered, .event = Event::kEncode, .eventAt = 290ms,
       .to = State::kHeld, .encode = true, .hasNew = false},
      {.name = "S",
       .setup = kOffered, .from = State::kOffered, .event = Event::kSkip, .eventAt = 290ms,
       .to = State::kHeld},
      {.name = "K",
       .setup = kOffered, .from = State::kOffered, .event = Event::kKey, .eventAt = 290ms,
       .to = State::kOffered, .forceKey = true},
      {.name = "tick, exactly 500 ms since the notice",
       .setup = kOfferedAt300, .from = State::kOffered, .event = Event::kTick, .eventAt = 800ms,
       .to = State::kOffered},
      {.name = "tick, just over 500 ms since the notice",
       .setup = kOfferedJustBefore300, .from = State::kOffered, .event = Event::kTick,
       .eventAt = 800ms, .to = State::kOffered, .notice = true},

      {.name = "B",
       .setup = kEmpty, .from = State::kEmpty, .event = Event::kBitrate, .eventAt = 290ms,
       .to = State::kEmpty},

      {.name = "B",
       .setup = kHeld, .from = State::kHeld, .event = Event::kBitrate, .eventAt = 290ms,
       .to = State::kHeld},

      {.name = "B",
       .setup = kOffered, .from = State::kOffered, .event = Event::kBitrate, .eventAt = 290ms,
       .to = State::kOffered},
  };
  // clang-format on

  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(nameOf(row.from)) + " + " + row.name);
    CaptureRig rig;
    rig.make();
    rig.startRunning();
    for (const Step& step : row.setup) runStep(rig, step);
    ASSERT_LT(rig.clock.nowNs(), rig.timeAt(row.eventAt));
    const PacingSnapshot before = rig.pacing();
    ASSERT_EQ(stateOf(before), row.from);
    rig.takeMessages();
    const size_t framesBefore = rig.session()->frameCount();
    const size_t bitratesBefore = rig.session()->bitrateChanges().size();

    PixelBufferRef delivered;
    rig.at(row.eventAt, [&] {
      switch (row.event) {
        case Event::kFrame:
          delivered = rig.deliverFrame();
          break;
        case Event::kEncode:
          rig.onQueue([&] { rig.capturer->encodeNow(); });
          break;
        case Event::kSkip:
          rig.onQueue([&] { rig.capturer->skip(); });
          break;
        case Event::kKey:
          rig.onQueue([&] { rig.capturer->requestKey(); });
          break;
        case Event::kTick:
          break;  // moving onto the tick's time ran it
        case Event::kBitrate:
          rig.onQueue([&] { rig.capturer->setBitrate(1000); });
          break;
      }
    });

    const PacingSnapshot after = rig.pacing();
    const auto messages = rig.takeMessages();
    const uint64_t now = rig.timeAt(row.eventAt);
    EXPECT_EQ(nameOf(stateOf(after)), std::string(nameOf(row.to)));
    EXPECT_EQ(countOfType(messages, 2), row.notice ? 1u : 0u);
    EXPECT_EQ(messages.size(), countOfType(messages, 2)) << "only notices are sent";
    EXPECT_EQ(after.waitingSince, row.notice ? now : before.waitingSince);
    EXPECT_EQ(after.lastEncode, row.encode ? now : before.lastEncode);
    EXPECT_EQ(after.hasNew, row.hasNew.value_or(before.hasNew));
    // An encode spends a pending key frame; nothing else clears it.
    EXPECT_EQ(after.forceKey, row.forceKey.value_or(row.encode ? false : before.forceKey));

    const auto frames = rig.session()->frames();
    ASSERT_EQ(frames.size(), framesBefore + (row.encode ? 1 : 0));
    if (row.encode) {
      EXPECT_EQ(frames.back().forceKey, before.forceKey);
    }
    if (row.event == Event::kFrame) {
      // The new frame is the one held: encoding now submits it.
      rig.onQueue([&] { rig.capturer->encodeNow(); });
      ASSERT_EQ(rig.session()->frameCount(), framesBefore + 1);
      EXPECT_EQ(rig.session()->frames().back().pixels, delivered);
    }
    const auto bitrates = rig.session()->bitrateChanges();
    if (row.event == Event::kBitrate) {
      // The encoder's floor applies, and the session is told at once.
      ASSERT_EQ(bitrates.size(), bitratesBefore + 1);
      EXPECT_EQ(bitrates.back().bitrate, 300000);
    } else {
      EXPECT_EQ(bitrates.size(), bitratesBefore);
    }
  }
}

}  // namespace
}  // namespace sky::test
